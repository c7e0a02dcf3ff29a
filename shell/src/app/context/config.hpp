#pragma once
// The compiled-in configuration of the application: identity, the one window, security,
// build and packaging settings. Nothing here is read from disk.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/url.hpp"

namespace qb::context {

struct WindowConfig {
  std::string label;
  std::string url;  // a path inside the embedded files
  std::string title;
  int width = 0;
  int height = 0;
  // Framework defaults this application relies on.
  bool create = true, drag_drop_enabled = true, resizable = true, maximizable = true,
       minimizable = true, closable = true, focus = true, focusable = true, visible = true,
       decorations = true, shadow = true, allow_link_preview = true, general_autofill_enabled = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false,
       always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false,
       content_protected = false, skip_taskbar = false, hidden_title = false,
       accept_first_mouse = false, incognito = false, zoom_hotkeys_enabled = false,
       browser_extensions_enabled = false, use_https_scheme = false, javascript_disabled = false,
       disable_input_accessory_view = false;
  std::optional<bool> devtools;  // not set: the framework decides
};

struct SecurityConfig {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::string pattern = "direct";
  std::vector<std::string> capabilities;
};

struct BuildConfig {
  framework::Url dev_url;
  std::string frontend_dist;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::optional<std::string> webview_fixed_runtime_path;  // none: the installed runtime
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_api = false;
  BundleConfig bundle;
  BuildConfig build;
  std::map<std::string, std::string> plugins;  // service settings: none
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name
};

// The literal values of the configuration, written down in shell/config/configuration.cpp.
struct ConfigValues {
  const char* product_name;
  const char* version;
  const char* identifier;
  const char* package_name;
  const char* window_label;
  const char* window_url;
  int window_width;
  int window_height;
  const char* dev_url;
  const char* frontend_dist;
  std::vector<std::string> icons;
};
const ConfigValues& config_values();

// The policy text as configured (no script-src: the asset protocol adds it with digests).
std::string content_security_policy();

// Where the web view's fixed runtime lives, when the configuration names one: the executable's
// folder joined with the configured path. None leaves the environment as found.
std::optional<std::string> fixed_runtime_folder(const AppConfig& config, const std::optional<std::string>& exe_path);
inline constexpr const char* kFixedRuntimeVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

}  // namespace qb::context
