/*
 * Converts a Unicode host name to its ASCII form through GLib; the result is empty when GLib
 * cannot convert it.
 */
#include "platform/idna.hpp"

#include <glib.h>

namespace qb::platform {

std::optional<std::string> hostname_to_ascii(const std::string& utf8_host) {
  gchar* converted = g_hostname_to_ascii(utf8_host.c_str());
  // GLib's string is copied and then freed.
  if (converted == nullptr) return std::nullopt;
  std::string ascii(converted);
  g_free(converted);
  return ascii;
}

}  // namespace qb::platform
