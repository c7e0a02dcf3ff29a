/*
 * Opens a URL or a local folder with the desktop's default handler through GIO without waiting for
 * the launch. A failure is only printed to standard error.
 */
#include "platform/open_default.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>

namespace qb::platform {

namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  char* uri = static_cast<char*>(data);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    std::fprintf(stderr, "could not open %s: %s\n", uri, error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  g_free(uri);
}

}  // namespace

void open_with_default_handler(const std::string& target) {
  char* uri = nullptr;
  if (char* scheme = g_uri_parse_scheme(target.c_str())) {
    g_free(scheme);
    uri = g_strdup(target.c_str());
  } else {
    // A local folder. "\" is no separator here, but the page may write one where Windows would.
    std::string path = target;
    std::replace(path.begin(), path.end(), '\\', '/');
    GError* error = nullptr;
    uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
      std::fprintf(stderr, "could not open %s: %s\n", path.c_str(), error ? error->message : "not a path");
      g_clear_error(&error);
      return;
    }
  }
  // on_launched gets uri as its data and frees it, so ownership of the string passes to the
  // callback here.
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, &on_launched, uri);
}

}  // namespace qb::platform
