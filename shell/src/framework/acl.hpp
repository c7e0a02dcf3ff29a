#pragma once
// What the access-control layer is made of: grants and scopes of the resolved permission set,
// and the catalogue of every permission the modules and services define.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace qb::framework {

// Who made a call: a page of the application's own origin, or a page elsewhere.
struct CallerOrigin {
  bool local = true;
  std::string url;  // the remote page's URL
};

// One way a command may be admitted.
struct Grant {
  bool local = true;               // pages of the application's own origin only
  std::string remote_url_pattern;  // when not local: the pattern the page's URL must match
  std::vector<std::string> windows;   // label globs
  std::vector<std::string> webviews;  // label globs
  std::optional<std::uint64_t> scope_id;
};

using AccessGrants = std::vector<const Grant*>;

// Scope values are tagged values (boolean, number, text, list, map); JSON holds exactly that.
using ScopeValue = Json;

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

using CommandGrants = std::map<std::string, std::vector<Grant>, std::less<>>;

struct ResolvedPermissions {
  bool has_app_manifest = false;
  CommandGrants allowed_commands;  // full names, "plugin:store|get"
  CommandGrants denied_commands;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // by service name
};

struct Permission {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<ScopeValue>> allow_scope;
  std::optional<std::vector<ScopeValue>> deny_scope;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // identifiers in the same manifest, or "<key>:default"
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<Json> global_scope_schema;
};

using Catalogue = std::map<std::string, Manifest>;

}  // namespace qb::framework
