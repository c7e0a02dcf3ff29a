/*
 * Builds the permission catalogue in code from fixed tables. A "core" manifest holds only a
 * default set that names the default sets of nine core keys. Each entry of pair_manifests becomes
 * a manifest with an allow- and a deny- permission for every command, in kebab case. dialog also
 * gets ask/confirm extras. fs also gets its command groups, three path-scope permissions and six
 * sets for each of 25 bases, and a fixed default set. The other manifests build their default sets
 * from default_allows. The tables are function-local statics, built on first call and reused
 * afterwards.
 */
#include "app/context/catalogue.hpp"

#include <string>
#include <vector>

namespace qb::context {

namespace {

using framework::Catalogue;
using framework::Manifest;
using framework::Permission;
using framework::PermissionSet;
using framework::ScopeValue;
using Names = std::vector<std::string>;

// Manifests whose permissions are only the allow/deny pair of each command.
struct PairManifest {
  // The key the manifest is stored under in the catalogue; "fs" and "dialog" select extra
  // handling.
  const char* key;
  Names commands;       // each gets "allow-<command>" and "deny-<command>"
  Names default_allows;  // commands whose allow permission the default set holds, in order
};

const std::vector<PairManifest>& pair_manifests() {
  // menu and tray each serve as both the command list and the default allows, so their default
  // sets allow every command.
  static const Names menu = {"new", "append", "prepend", "insert", "remove", "remove_at",
                             "items", "get", "popup", "create_default", "set_as_app_menu",
                             "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
                             "set_accelerator", "set_as_windows_menu_for_nsapp",
                             "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};
  static const Names tray = {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
                             "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
                             "set_icon_as_template", "set_icon_with_as_template",
                             "set_show_menu_on_left_click"};
  // fs has no default_allows because build_catalogue gives it a separate default set; shell's
  // default set allows only open.
  static const std::vector<PairManifest> manifests = {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
        "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "version",
        "framework_version"},
       {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
        "remove_listener", "supports_multiple_windows"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"core:menu", menu, menu},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"}},
      {"core:resources", {"close"}, {"close"}},
      {"core:tray", tray, tray},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
        "webview_position", "webview_show", "webview_size"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
        "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
        "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
        "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
        "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
        "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
        "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
        "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
        "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
        "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
        "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
        "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
      {"dialog", {"message", "open", "save"}, {"message", "save", "open"}},
      {"fs",
       {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
        "read_dir", "read_file", "read_text_file", "read_text_file_lines_next", "remove",
        "rename", "seek", "size", "start_accessing_security_scoped_resource", "stat",
        "stop_accessing_security_scoped_resource", "truncate", "unwatch", "watch", "write",
        "write_text_file"},
       {}},
      {"http",
       {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"},
       {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
        "reload", "reset", "save", "set", "values"},
       {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values",
        "entries", "length", "reload", "save"}},
  };
  return manifests;
}

// Permissions beyond the generated pairs: identifier, allowed commands, denied commands.
struct ExtraPermission {
  // Used verbatim as the permission's key, with no prefix added.
  const char* identifier;
  Names allow;
  Names deny;
};

const std::vector<ExtraPermission>& dialog_extras() {
  // allow-ask and allow-confirm both allow "message", and the deny forms deny it, so both act as
  // further names for the message pair.
  static const std::vector<ExtraPermission> extras = {
      {"allow-ask", {"message"}, {}},
      {"allow-confirm", {"message"}, {}},
      {"deny-ask", {}, {"message"}},
      {"deny-confirm", {}, {"message"}},
  };
  return extras;
}

const std::vector<ExtraPermission>& fs_extras() {
  // Named command groups. The -meta, -read and -write sets of add_fs_scopes refer to read-meta,
  // read-all and write-all. Entries with empty lists allow and deny nothing.
  static const std::vector<ExtraPermission> extras = {
      {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
      {"deny-read-text-file-lines", {}, {"read_text_file_lines"}},
      {"allow-write-file", {"write_file", "open", "write"}, {}},
      {"deny-write-file", {}, {"write_file"}},
      {"read-all",
       {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch",
        "unwatch"},
       {}},
      {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}, {}},
      {"read-files",
       {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"},
       {}},
      {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
      {"write-all",
       {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
        "write_file", "write_text_file"},
       {}},
      {"write-files",
       {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
        "write_text_file"},
       {}},
      // The "scope-app-*" entries name scope permissions, not commands; they allow nothing.
      {"create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}},
      {"read-app-specific-dirs-recursive",
       {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "exists", "scope-app-recursive"},
       {}},
      {"scope", {}, {}},
      {"deny-webview-data-linux", {}, {}},
      {"deny-webview-data-windows", {}, {}},
  };
  return extras;
}

// The application folders that the base "app" stands for, in order.
const Names& app_folders() {
  // For base "app", add_fs_scopes builds its scope values from these five folders instead of a
  // folder named app.
  static const Names folders = {"appconfig", "appdata", "applocaldata", "appcache", "applog"};
  return folders;
}

// Every base of the fs scope permissions; each base B has the variable "$" + upper-case B.
const Names& fs_bases() {
  // 25 bases. Each yields three scope permissions and six sets, so fs gets 75 scope permissions
  // and 151 sets counting deny-default.
  static const Names bases = {"app",      "appcache", "appconfig", "appdata", "applocaldata",
                              "applog",   "audio",    "cache",     "config",  "data",
                              "desktop",  "document", "download",  "exe",     "font",
                              "home",     "localdata", "log",      "picture", "public",
                              "resource", "runtime",  "temp",      "template", "video"};
  return bases;
}

// Only underscores change: "remove_at" becomes "remove-at", giving "allow-remove-at".
std::string kebab(const std::string& command) {
  std::string out = command;
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Upper-cases only ASCII a to z: "applocaldata" gives "$APPLOCALDATA".
std::string variable_of(const std::string& base) {
  std::string out = "$";
  for (char c : base) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

// A scope entry is an object with a single "path" field.
ScopeValue path_value(const std::string& path) {
  ScopeValue value = ScopeValue::object();
  value["path"] = path;
  return value;
}

// The key is copied out first so that it does not refer into the Permission that emplace moves
// from.
void insert_permission(Manifest& manifest, Permission permission) {
  const std::string identifier = permission.identifier;
  manifest.permissions.emplace(identifier, std::move(permission));
}

// The set is keyed and named by identifier. Its members are identifiers of permissions in the same
// manifest, such as "read-meta".
void insert_set(Manifest& manifest, std::string identifier, Names members) {
  manifest.sets.emplace(identifier, PermissionSet{identifier, "", std::move(members)});
}

// Every default set carries the identifier "default".
PermissionSet default_set(Names members) { return PermissionSet{"default", "", std::move(members)}; }

void add_extras(Manifest& manifest, const std::vector<ExtraPermission>& extras) {
  for (const auto& extra : extras) {
    Permission permission;
    permission.identifier = extra.identifier;
    permission.allow_commands = extra.allow;
    permission.deny_commands = extra.deny;
    insert_permission(manifest, std::move(permission));
  }
}

// "scope-B", "scope-B-index" and "scope-B-recursive" of every base, and the six sets of each.
void add_fs_scopes(Manifest& manifest) {
  for (const auto& base : fs_bases()) {
    // The five application folders for "app", otherwise just the base itself.
    const Names folders = base == "app" ? app_folders() : Names{base};
    std::vector<ScopeValue> direct, index, recursive;
    for (const auto& folder : folders) {
      const std::string variable = variable_of(folder);
      direct.push_back(path_value(variable));
      direct.push_back(path_value(variable + "/*"));
      index.push_back(path_value(variable));
      recursive.push_back(path_value(variable));
      recursive.push_back(path_value(variable + "/**"));
    }
    const std::string scope = "scope-" + base;
    // The pointers let the loop move each list into its permission without a copy; the lists are
    // not read afterwards.
    const std::pair<std::string, std::vector<ScopeValue>*> scopes[] = {
        {scope, &direct}, {scope + "-index", &index}, {scope + "-recursive", &recursive}};
    for (const auto& [identifier, values] : scopes) {
      Permission permission;
      permission.identifier = identifier;
      permission.allow_scope = std::move(*values);
      insert_permission(manifest, std::move(permission));
    }

    // Each set pairs a command group with a scope: allow-home-read is read-all with scope-home,
    // and the -meta sets use read-meta with the -index or -recursive scope.
    const std::string prefix = "allow-" + base;
    insert_set(manifest, prefix + "-meta", {"read-meta", scope + "-index"});
    insert_set(manifest, prefix + "-meta-recursive", {"read-meta", scope + "-recursive"});
    insert_set(manifest, prefix + "-read", {"read-all", scope});
    insert_set(manifest, prefix + "-read-recursive", {"read-all", scope + "-recursive"});
    insert_set(manifest, prefix + "-write", {"write-all", scope});
    insert_set(manifest, prefix + "-write-recursive", {"write-all", scope + "-recursive"});
  }
  // Added once, after the loop, so fs's default set can name both webview-data deny permissions
  // through one member.
  insert_set(manifest, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
}

}  // namespace

Catalogue build_catalogue() {
  Catalogue catalogue;

  Manifest core;
  // Each member names another manifest's default set as "<key>:default".
  core.default_set = default_set({"core:path:default", "core:event:default", "core:window:default",
                                  "core:webview:default", "core:app:default", "core:image:default",
                                  "core:resources:default", "core:menu:default",
                                  "core:tray:default"});
  catalogue.emplace("core", std::move(core));

  for (const auto& data : pair_manifests()) {
    Manifest manifest;
    // Every command gets both forms: "set_title" in core:window gives allow-set-title and
    // deny-set-title.
    for (const auto& command : data.commands) {
      Permission allow;
      allow.identifier = "allow-" + kebab(command);
      allow.allow_commands = {command};
      insert_permission(manifest, std::move(allow));
      Permission deny;
      deny.identifier = "deny-" + kebab(command);
      deny.deny_commands = {command};
      insert_permission(manifest, std::move(deny));
    }
    const std::string key = data.key;
    if (key == "fs") {
      add_extras(manifest, fs_extras());
      add_fs_scopes(manifest);
      manifest.default_set =
          default_set({"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
    } else {
      if (key == "dialog") add_extras(manifest, dialog_extras());
      Names members;
      // Members keep the order of default_allows, each as "allow-" plus the kebab-case command.
      for (const auto& command : data.default_allows) members.push_back("allow-" + kebab(command));
      manifest.default_set = default_set(std::move(members));
    }
    catalogue.emplace(key, std::move(manifest));
  }
  return catalogue;
}

}  // namespace qb::context
