/*
 * Builds the fixed permission set that the runtime authority is given, and the authority itself.
 * Each command in the service table becomes an allowed command keyed "plugin:<service>|<command>",
 * granted locally to the "main" window with no scope. Each HTTP command instead gets its own
 * numbered command scope holding the same two URL allow entries. The file service gets one global
 * path scope. build_runtime_authority pairs this set with the catalogue and a directory resolver
 * supplied by the caller.
 */
#include "context/permission_set.hpp"

#include <string>
#include <vector>

#include "context/catalogue.hpp"

// QB_DEFAULT_API_SCOPE and QB_DEV_SERVER_SCOPE ("<origin>/**") are build settings, made by the
// build from the same parsed addresses as the policy's connect-src sources.

namespace qb::context {

namespace {

using framework::Grant;
using framework::ResolvedPermissions;
using framework::Scope;
using framework::ScopeValue;

// Every grant made in this file lists only this window label.
constexpr const char* kWindow = "main";

// One service name and the commands of it to allow; the name becomes the middle part of the
// "plugin:<service>|<command>" key.
struct ServiceGrants {
  const char* service;
  std::vector<const char*> commands;
};

// The core modules' default sets and the chosen commands of the five services.
const std::vector<ServiceGrants>& granted() {
  // A function-local static, so it is built once on first use and shared by every later call to
  // build_permission_set.
  static const std::vector<ServiceGrants> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
      {"dialog", {"open"}},
      {"fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "write_text_file"}},
      {"shell", {"open"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
        "reload", "reset", "save", "set", "values"}},
      // Our own service: keeps the sign-in token protected for the user's account.
      {"secret", {"protect", "unprotect"}},
  };
  return table;
}

// The HTTP commands in the order of their service's default set: their command-scope numbers.
const std::vector<const char*>& http_commands() {
  // Position sets the scope id: "fetch" gets 1, "fetch_cancel" 2, up to "fetch_cancel_body" 5, so
  // reordering changes which number each command's scope carries.
  static const std::vector<const char*> commands = {"fetch", "fetch_cancel", "fetch_send",
                                                    "fetch_read_body", "fetch_cancel_body"};
  return commands;
}

// Wraps one string in a one-key object, for example entry("url", "x") gives {"url": "x"}, which is
// the shape the scope allow lists hold.
ScopeValue entry(const char* key, std::string text) {
  ScopeValue value = ScopeValue::object();
  value[key] = std::move(text);
  return value;
}

// A scope_id of nullopt attaches no command scope to the grant.
Grant local_grant(std::optional<std::uint64_t> scope_id) {
  Grant grant;
  grant.local = true;
  grant.windows = {kWindow};
  grant.scope_id = scope_id;
  return grant;
}

}  // namespace

ResolvedPermissions build_permission_set() {
  ResolvedPermissions set;
  // The set comes only from the tables in this file.
  set.has_app_manifest = false;
  for (const auto& service : granted()) {
    for (const char* command : service.commands) {
      // For example "plugin:fs|read_file"; assignment replaces any grant list already under that
      // key, so a repeated command still ends with a single grant.
      set.allowed_commands["plugin:" + std::string(service.service) + "|" + command] = {
          local_grant(std::nullopt)};
    }
  }

  // The same Scope is copied into each HTTP command's entry, so every HTTP command allows both
  // addresses.
  Scope http;
  http.allow.push_back(entry("url", QB_DEFAULT_API_SCOPE));
  http.allow.push_back(entry("url", QB_DEV_SERVER_SCOPE));
  std::uint64_t scope_id = 1;
  for (const char* command : http_commands()) {
    set.allowed_commands[std::string("plugin:http|") + command] = {local_grant(scope_id)};
    // The ids are fresh (1 to 5), so each emplace inserts; `http` is copied and not moved because
    // the loop reuses it.
    set.command_scopes.emplace(scope_id, http);
    ++scope_id;
  }

  Scope fs;
  // These path patterns are stored under the service name in global_scopes, not by id, so no fs
  // grant carries a scope_id.
  for (const char* path : {"$APPDATA/**", "$HOME/**", "**"}) fs.allow.push_back(entry("path", path));
  set.global_scopes.emplace("fs", std::move(fs));
  return set;
}

framework::RuntimeAuthority build_runtime_authority(framework::DirectoryResolver resolver) {
  // Each call builds a new catalogue and permission set; the resolver is moved into the authority.
  return framework::RuntimeAuthority(build_catalogue(), build_permission_set(), std::move(resolver));
}

}  // namespace qb::context
