#pragma once
// The runtime authority: decides whether the page may make a call, and which URLs and paths the
// admitted call may touch. Built once per run from the catalogue and the resolved permission set;
// never changes afterwards.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/acl.hpp"
#include "framework/path_scope.hpp"
#include "framework/result.hpp"
#include "framework/url.hpp"

namespace qb::framework {

// The framework's command that hands over data sent to the page through channels.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// Resolves a directory variable of a path scope, given without its "$" ("APPDATA", "HOME");
// none when the variable is unknown or its folder cannot be found.
using DirectoryResolver = std::function<std::optional<std::string>(std::string_view variable)>;

class RuntimeAuthority {
 public:
  RuntimeAuthority(Catalogue catalogue, ResolvedPermissions permissions, DirectoryResolver resolver);
  RuntimeAuthority(RuntimeAuthority&&) noexcept;
  RuntimeAuthority& operator=(RuntimeAuthority&&) noexcept;
  ~RuntimeAuthority();

  // Access check of one "plugin:" call; the error is "Command <name> not allowed by ACL".
  // Names without "plugin:" and kChannelFetchCommand are the dispatcher's business.
  Result<AccessGrants> authorize(std::string_view command, std::string_view window_label,
                                 std::string_view webview_label, const CallerOrigin& origin) const;

  // The command scopes named by the admitting grants, in grant order.
  Scope command_scope(const AccessGrants& grants) const;
  // The permission set's scope for every command of `service`; empty lists when it has none.
  Scope global_scope(std::string_view service) const;

  // HTTP scope of a fetch: command scopes and the "http" global scope, deny before allow.
  // The refusal is url_refusal_text of the URL's normalised form.
  Result<void> check_url(const AccessGrants& grants, const Url& url) const;
  static std::string url_refusal_text(std::string_view url);

  // Path scope of a file-system command: the permission set's scopes for `service` and the
  // service's own scope (may be null), deny before allow. `path` is the path as formed.
  Result<void> check_path(const AccessGrants& grants, std::string_view service,
                          const std::string& path, const PathScope* own_scope) const;

  bool has_app_manifest() const { return permissions_.has_app_manifest; }
  const Catalogue& catalogue() const { return catalogue_; }
  const ResolvedPermissions& permissions() const { return permissions_; }

 private:
  struct CompiledGrants;
  struct ScopeCache;

  Catalogue catalogue_;
  ResolvedPermissions permissions_;
  DirectoryResolver resolver_;
  std::unique_ptr<CompiledGrants> compiled_;
  std::unique_ptr<ScopeCache> cache_;
};

}  // namespace qb::framework
