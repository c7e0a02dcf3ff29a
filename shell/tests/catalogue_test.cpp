/*
 * Tests the permission catalogue returned by build_catalogue: its fifteen manifests and their
 * totals, the generated allow/deny pairs, the fs scope values, the default sets, and that
 * build_permission_set grants exactly the commands reached by expanding a chosen capability
 * through the catalogue. The fixture builds one catalogue for each test. permission() reads from
 * it with at(), so an unknown manifest or identifier throws and fails the test. collect() walks
 * the catalogue recursively, expanding sets and cross-manifest references into command names of
 * the form "plugin:<service>|<command>".
 */
#include "app/context/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/context/permission_set.hpp"

namespace qb::context {
namespace {

using framework::Catalogue;
using framework::Manifest;
using framework::Permission;

class CatalogueTest : public ::testing::Test {
 protected:
  const Catalogue catalogue_ = build_catalogue();

  const Permission& permission(const std::string& manifest, const std::string& id) {
    return catalogue_.at(manifest).permissions.at(id);
  }

  // The commands a permission or set allows, following sets and "<manifest>:default" members.
  void collect(const std::string& manifest, const std::string& id, std::set<std::string>& out) {
    // The last colon splits a cross-manifest reference, so "core:path:default" becomes manifest
    // "core:path" and identifier "default".
    const auto colon = id.rfind(':');
    if (colon != std::string::npos) {
      collect(id.substr(0, colon), id.substr(colon + 1), out);
      return;
    }
    const Manifest& m = catalogue_.at(manifest);
    // Core manifests drop their "core:" prefix in the command name, so "core:window" yields
    // "plugin:window|…", while "fs" stays "fs".
    const std::string service = manifest.rfind("core:", 0) == 0 ? manifest.substr(5) : manifest;
    if (id == "default") {
      // Dereferences default_set without a check; the first test expects every manifest to have
      // one.
      for (const auto& member : m.default_set->permissions) collect(manifest, member, out);
    } else if (const auto set = m.sets.find(id); set != m.sets.end()) {
      for (const auto& member : set->second.permissions) collect(manifest, member, out);
    } else {
      // A plain permission adds only its allowed commands. A scope permission has none, so it adds
      // nothing, and an unknown identifier throws from at().
      for (const auto& command : m.permissions.at(id).allow_commands) {
        out.insert("plugin:" + service + "|" + command);
      }
    }
  }
};

TEST_F(CatalogueTest, HoldsTheFifteenManifestsAndTheirCounts) {
  std::vector<std::string> keys;
  std::size_t permissions = 0, sets = 0, scope_values = 0;
  // The keys are compared with a sorted list, so this test expects iteration in ascending key
  // order ("core" before "core:app").
  for (const auto& [key, manifest] : catalogue_) {
    keys.push_back(key);
    permissions += manifest.permissions.size();
    sets += manifest.sets.size();
    EXPECT_TRUE(manifest.default_set.has_value()) << key;
    EXPECT_FALSE(manifest.global_scope_schema.has_value()) << key;
    for (const auto& [id, p] : manifest.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.deny_scope.has_value()) << id;
      // Only fs permissions may carry scope values, and no permission carries a deny scope.
      if (p.allow_scope) {
        scope_values += p.allow_scope->size();
        EXPECT_EQ(key, "fs") << id;
      }
    }
    for (const auto& [id, set] : manifest.sets) {
      EXPECT_EQ(id, set.identifier);
      EXPECT_EQ(set.description, "");
    }
  }
  const std::vector<std::string> expected = {
      "core",       "core:app",       "core:event", "core:image",  "core:menu",
      "core:path",  "core:resources", "core:tray",  "core:webview", "core:window",
      "dialog",     "fs",             "http",       "shell",       "store"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(permissions, 524u);
  EXPECT_EQ(sets, 151u);
  EXPECT_EQ(scope_values, 145u);
  // Equal to the 151 total, so fs holds every named set in the catalogue.
  EXPECT_EQ(catalogue_.at("fs").sets.size(), 151u);
  // The expected count is 25 × 2 + 90 = 140 permissions.
  EXPECT_EQ(catalogue_.at("fs").permissions.size(), 25u * 2 + 90);
}

TEST_F(CatalogueTest, GeneratedPairsAllowOrDenyExactlyTheirCommand) {
  // Each generated pair maps a kebab-case identifier to one snake_case command, for example
  // "allow-app-hide" to "app_hide". The allow half fills only allow_commands and the deny half
  // only deny_commands.
  const Permission& allow = permission("core:app", "allow-app-hide");
  EXPECT_EQ(allow.allow_commands, std::vector<std::string>{"app_hide"});
  EXPECT_TRUE(allow.deny_commands.empty());
  EXPECT_FALSE(allow.allow_scope.has_value());
  const Permission& deny = permission("core:app", "deny-app-hide");
  EXPECT_TRUE(deny.allow_commands.empty());
  EXPECT_EQ(deny.deny_commands, std::vector<std::string>{"app_hide"});
  EXPECT_EQ(permission("fs", "allow-read-dir").allow_commands, std::vector<std::string>{"read_dir"});
  EXPECT_EQ(permission("fs", "deny-read-text-file-lines-next").deny_commands,
            std::vector<std::string>{"read_text_file_lines_next"});
  EXPECT_EQ(permission("core:window", "allow-set-title-bar-style").allow_commands,
            std::vector<std::string>{"set_title_bar_style"});
}

TEST_F(CatalogueTest, SpecialPermissionsAndSets) {
  // The second entry names a scope permission, which allows no command.
  EXPECT_EQ(permission("fs", "create-app-specific-dirs").allow_commands,
            (std::vector<std::string>{"mkdir", "scope-app-index"}));
  EXPECT_TRUE(permission("fs", "scope-app-index").allow_commands.empty());
  // Dialog's confirm and ask permissions both resolve to the single "message" command.
  EXPECT_EQ(permission("dialog", "allow-confirm").allow_commands, std::vector<std::string>{"message"});
  EXPECT_EQ(permission("dialog", "deny-ask").deny_commands, std::vector<std::string>{"message"});

  const auto& deny_default = catalogue_.at("fs").sets.at("deny-default");
  // Both members of deny-default are empty permissions, with no commands and no scopes.
  ASSERT_EQ(deny_default.permissions.size(), 2u);
  for (const auto& member : deny_default.permissions) {
    const Permission& p = permission("fs", member);
    EXPECT_TRUE(p.deny_commands.empty() && p.allow_commands.empty()) << member;
    EXPECT_FALSE(p.allow_scope.has_value() || p.deny_scope.has_value()) << member;
  }

  const auto& write_recursive = catalogue_.at("fs").sets.at("allow-appdata-write-recursive");
  // Sets pair a command permission with a scope permission, in this order.
  EXPECT_EQ(write_recursive.permissions,
            (std::vector<std::string>{"write-all", "scope-appdata-recursive"}));
  EXPECT_EQ(catalogue_.at("fs").sets.at("allow-home-meta").permissions,
            (std::vector<std::string>{"read-meta", "scope-home-index"}));
}

TEST_F(CatalogueTest, ScopePermissionValues) {
  const auto paths = [&](const std::string& id) {
    std::vector<std::string> out;
    // Dereferences allow_scope, so asking about an identifier without scope values would be
    // undefined. Each value must be an object whose only key is "path".
    for (const auto& value : *permission("fs", id).allow_scope) {
      EXPECT_EQ(value.size(), 1u);
      out.push_back(value.at("path").get<std::string>());
    }
    return out;
  };
  EXPECT_EQ(paths("scope-appdata"), (std::vector<std::string>{"$APPDATA", "$APPDATA/*"}));
  EXPECT_EQ(paths("scope-exe-index"), (std::vector<std::string>{"$EXE"}));
  EXPECT_EQ(paths("scope-localdata-recursive"),
            (std::vector<std::string>{"$LOCALDATA", "$LOCALDATA/**"}));
  EXPECT_EQ(paths("scope-app-recursive"),
            (std::vector<std::string>{"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**",
                                      "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE",
                                      "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}));
  EXPECT_EQ(paths("scope-app").size(), 10u);
  EXPECT_EQ(paths("scope-app-index").size(), 5u);
}

TEST_F(CatalogueTest, DefaultSets) {
  EXPECT_EQ(catalogue_.at("shell").default_set->permissions, std::vector<std::string>{"allow-open"});
  EXPECT_EQ(catalogue_.at("http").default_set->permissions,
            (std::vector<std::string>{"allow-fetch", "allow-fetch-cancel", "allow-fetch-send",
                                      "allow-fetch-read-body", "allow-fetch-cancel-body"}));
  EXPECT_EQ(catalogue_.at("fs").default_set->permissions,
            (std::vector<std::string>{"create-app-specific-dirs",
                                      "read-app-specific-dirs-recursive", "deny-default"}));
  EXPECT_EQ(catalogue_.at("core:window").default_set->permissions.size(), 28u);
  // The core default set holds references such as "core:path:default" instead of local
  // identifiers.
  EXPECT_EQ(catalogue_.at("core").default_set->permissions.front(), "core:path:default");
  // Every member of every set names something in its manifest.
  for (const auto& [key, manifest] : catalogue_) {
    for (const auto& member : manifest.default_set->permissions) {
      // For core, only the manifest prefix of each reference is checked to exist.
      if (key == "core") {
        EXPECT_TRUE(catalogue_.count(member.substr(0, member.rfind(':')))) << member;
      } else {
        EXPECT_TRUE(manifest.permissions.count(member) || manifest.sets.count(member))
            << key << ": " << member;
      }
    }
    for (const auto& [id, set] : manifest.sets) {
      for (const auto& member : set.permissions) {
        // Members of named sets must be permissions of the same manifest, not sets or references.
        EXPECT_TRUE(manifest.permissions.count(member)) << id << ": " << member;
      }
    }
  }
}

TEST_F(CatalogueTest, PermissionSetIsTheCapabilityResolvedAgainstTheCatalogue) {
  // core:default, the chosen few of the services, and the store's and HTTP's default sets.
  std::set<std::string> resolved;
  // Expanding core's default reaches every core:* manifest's default set through collect.
  collect("core", "default", resolved);
  collect("dialog", "allow-open", resolved);
  for (const char* id : {"allow-exists", "allow-mkdir", "allow-read-dir", "allow-read-file",
                         "allow-read-text-file", "allow-write-text-file"}) {
    collect("fs", id, resolved);
  }
  collect("http", "default", resolved);
  collect("shell", "default", resolved);
  collect("store", "default", resolved);

  std::set<std::string> granted;
  // Only command names are compared; the grant values attached to them are ignored.
  for (const auto& [name, grants] : build_permission_set().allowed_commands) granted.insert(name);
  // The catalogue-derived capability covers 119 distinct commands.
  EXPECT_EQ(resolved.size(), 119u);
  // The secret-protection service is the application's own addition, outside the catalogue.
  resolved.insert({"plugin:secret|protect", "plugin:secret|unprotect"});
  EXPECT_EQ(granted, resolved);
}

TEST_F(CatalogueTest, HasNoManifestForTheApplicationsOwnCommands) {
  for (const auto& [key, manifest] : catalogue_) {
    EXPECT_TRUE(key == "core" || key.rfind("core:", 0) == 0 || key == "dialog" || key == "fs" ||
                key == "http" || key == "shell" || key == "store")
        << key;
  }
  // The permission set is also expected to report no manifest for the application's own commands.
  EXPECT_FALSE(build_permission_set().has_app_manifest);
}

}  // namespace
}  // namespace qb::context
