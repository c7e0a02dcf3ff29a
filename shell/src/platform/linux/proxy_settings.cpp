/*
 * Finds the proxy to use. The proxy environment variables come first; when none of them names a
 * proxy, the GNOME desktop's manual proxy settings are read instead. A lower-case variable wins
 * over its upper-case form, and a no_proxy from the environment replaces the desktop's ignore
 * list.
 */
#include "platform/proxy_settings.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/linux/glib_ownership.hpp"

namespace qb::platform {

namespace {

std::string env(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so HTTP_PROXY is consulted when http_proxy is set but
    // empty.
    if (value && *value) return value;
  }
  return {};
}

std::string host_port(GSettings* parent, const char* child_name, std::string_view scheme) {
  auto child = adopt(g_settings_get_child(parent, child_name));
  if (!child) return {};
  gchar* host = g_settings_get_string(child.get(), "host");
  int port = g_settings_get_int(child.get(), "port");
  std::string url;
  if (host && *host && port > 0)
    url = std::string(scheme) + "://" + host + ":" + std::to_string(port);
  g_free(host);
  return url;
}

ProxySettings desktop_settings() {
  ProxySettings settings;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return settings;
  // g_settings_new aborts on a schema that is not installed: look it up first.
  Owned<GSettingsSchema, g_settings_schema_unref> schema(
      g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE));
  if (!schema) return settings;
  auto proxy = adopt(g_settings_new_full(schema.get(), nullptr, nullptr));

  gchar* mode = g_settings_get_string(proxy.get(), "mode");
  // Only "manual" mode is read; any other mode leaves every field empty.
  if (mode && std::string_view(mode) == "manual") {
    settings.http = host_port(proxy.get(), "http", "http");
    // The https proxy is reached over plain http. socks5h has the proxy resolve host names.
    settings.https = host_port(proxy.get(), "https", "http");
    settings.all = host_port(proxy.get(), "socks", "socks5h");
    gchar** ignored = g_settings_get_strv(proxy.get(), "ignore-hosts");
    for (gchar** host = ignored; host && *host; ++host) {
      if (!settings.no_proxy.empty()) settings.no_proxy += ",";
      settings.no_proxy += *host;
    }
    g_strfreev(ignored);
  }
  g_free(mode);
  return settings;
}

}  // namespace

ProxySettings system_proxy_settings() {
  ProxySettings settings;
  // libcurl reads these itself but skips upper-case HTTP_PROXY; the client passes them all.
  settings.http = env("http_proxy", "HTTP_PROXY");
  settings.https = env("https_proxy", "HTTPS_PROXY");
  settings.all = env("all_proxy", "ALL_PROXY");
  settings.no_proxy = env("no_proxy", "NO_PROXY");
  // A single proxy taken from the environment is enough to keep the desktop settings from being
  // read at all.
  if (!settings.http.empty() || !settings.https.empty() || !settings.all.empty()) return settings;
  ProxySettings desktop;
  {
    // Requests start on several workers at once; GSettings objects are made one at a time.
    static std::mutex reading;
    std::lock_guard lock(reading);
    desktop = desktop_settings();
  }
  if (desktop.http.empty() && desktop.https.empty() && desktop.all.empty()) return settings;
  if (!settings.no_proxy.empty()) desktop.no_proxy = settings.no_proxy;
  return desktop;
}

}  // namespace qb::platform
