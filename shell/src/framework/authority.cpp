/*
 * Decides whether a command call is allowed and checks URLs and paths against the scopes of the
 * grants that admitted it. The constructor compiles each grant's label globs and remote URL
 * pattern once. authorize returns the fitting grants, and callers pass that list to command_scope,
 * check_url or check_path. Scope entries are converted on first use into URL patterns or path
 * globs and cached per scope id and per service behind one mutex, so const checks on several
 * threads share the cache.
 */
#include "framework/authority.hpp"

#include <mutex>

#include "framework/glob.hpp"
#include "framework/url_pattern.hpp"

namespace qb::framework {

namespace {

constexpr std::string_view kHttpService = "http";

// A grant prepared for authorize. grant points into permissions_.allowed_commands, and a remote
// grant whose pattern failed to parse has no remote, so it admits no caller.
struct CompiledGrant {
  const Grant* grant = nullptr;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<UrlPattern> remote;  // set for a remote grant whose pattern could be read
};

// A label pattern that cannot be read is left out: it can never admit a call.
std::vector<Glob> compile_globs(const std::vector<std::string>& patterns) {
  std::vector<Glob> globs;
  for (const auto& pattern : patterns) {
    if (auto glob = Glob::parse(pattern)) globs.push_back(std::move(glob).value());
  }
  return globs;
}

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  for (const auto& glob : globs) {
    if (glob.matches(label)) return true;
  }
  return false;
}

struct UrlEntries {
  std::vector<UrlPattern> allow;
  std::vector<UrlPattern> deny;
};

struct PathEntries {
  std::vector<Glob> allow;
  std::vector<Glob> deny;
};

template <typename Entries>
using Converted = Result<std::shared_ptr<const Entries>>;

Error deserialize_error(const std::string& reason) {
  return make_error("error deserializing scope: " + reason);
}

// A scope value is a plain text or a map holding the text under `key`.
Result<std::string> entry_text(const ScopeValue& value, const char* key) {
  // With key url, both x and a map whose url member is the text x yield x. A map lacking the key,
  // or holding a non-text under it, fails and shows the dumped value.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    const auto it = value.find(key);
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return make_error(std::string("expected a text or a map with a `") + key + "` text, found " +
                    value.dump());
}

Result<std::vector<UrlPattern>> convert_urls(const std::vector<ScopeValue>& values) {
  std::vector<UrlPattern> patterns;
  for (const auto& value : values) {
    auto text = entry_text(value, "url");
    // The first bad entry fails the whole scope, with the error deserializing scope prefix.
    if (!text) return deserialize_error(text.error());
    auto pattern = UrlPattern::parse_scope_entry(*text);
    if (!pattern) return deserialize_error(pattern.error());
    patterns.push_back(std::move(pattern).value());
  }
  return patterns;
}

Converted<UrlEntries> convert_url_scope(const Scope& scope) {
  auto entries = std::make_shared<UrlEntries>();
  QB_TRY_ASSIGN(entries->allow, convert_urls(scope.allow));
  QB_TRY_ASSIGN(entries->deny, convert_urls(scope.deny));
  return std::shared_ptr<const UrlEntries>(std::move(entries));
}

// "$APPDATA/**" with its variable replaced by the folder (escaped for the glob); none when the
// variable cannot be resolved, and then the value is dropped.
std::optional<std::string> expand_variable(const std::string& text, const DirectoryResolver& resolver) {
  if (text.empty() || text[0] != '$') return text;
  const auto slash = text.find('/');
  const std::string name = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  if (!resolver) return std::nullopt;
  auto folder = resolver(name);
  if (!folder) return std::nullopt;
  while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  return Glob::escape(*folder) + (slash == std::string::npos ? std::string() : text.substr(slash));
}

Result<std::vector<Glob>> convert_paths(const std::vector<ScopeValue>& values,
                                        const DirectoryResolver& resolver) {
  std::vector<Glob> globs;
  for (const auto& value : values) {
    auto text = entry_text(value, "path");
    if (!text) return deserialize_error(text.error());
    const auto expanded = expand_variable(*text, resolver);
    // An unresolvable variable silently drops this entry, allow or deny alike, while a glob that
    // fails to parse fails the whole scope.
    if (!expanded) continue;
    auto glob = Glob::parse(*expanded);
    if (!glob) return deserialize_error(glob.error());
    globs.push_back(std::move(glob).value());
  }
  return globs;
}

Converted<PathEntries> convert_path_scope(const Scope& scope, const DirectoryResolver& resolver) {
  auto entries = std::make_shared<PathEntries>();
  QB_TRY_ASSIGN(entries->allow, convert_paths(scope.allow, resolver));
  QB_TRY_ASSIGN(entries->deny, convert_paths(scope.deny, resolver));
  return std::shared_ptr<const PathEntries>(std::move(entries));
}

template <typename Map, typename Key, typename Make>
const auto& cached(Map& map, const Key& key, Make make) {
  auto it = map.find(key);
  // Stores make()'s result, errors included, so a bad scope is converted once and fails the same
  // way each time; callers hold cache_->mutex. The reference stays valid because std::map never
  // moves its elements and nothing is erased.
  if (it == map.end()) it = map.emplace(typename Map::key_type(key), make()).first;
  return it->second;
}

// Lets the converter lambdas bind a reference when an id or service has no scope; it converts to
// empty allow and deny lists.
const Scope& empty_scope() {
  static const Scope scope;
  return scope;
}

}  // namespace

struct RuntimeAuthority::CompiledGrants {
  // std::less<> lets a string_view command be looked up without building a string.
  std::map<std::string, std::vector<CompiledGrant>, std::less<>> allowed;
};

// URL and path conversions are cached apart because the same entries become UrlPatterns for one
// and Globs for the other. The cache sits behind a pointer with its own mutex, so const checks can
// fill it.
struct RuntimeAuthority::ScopeCache {
  std::mutex mutex;
  std::map<std::uint64_t, Converted<UrlEntries>> urls_by_id;
  std::map<std::string, Converted<UrlEntries>, std::less<>> urls_by_service;
  std::map<std::uint64_t, Converted<PathEntries>> paths_by_id;
  std::map<std::string, Converted<PathEntries>, std::less<>> paths_by_service;
};

RuntimeAuthority::RuntimeAuthority(Catalogue catalogue, ResolvedPermissions permissions,
                                   DirectoryResolver resolver)
    : catalogue_(std::move(catalogue)),
      permissions_(std::move(permissions)),
      resolver_(std::move(resolver)),
      compiled_(std::make_unique<CompiledGrants>()),
      cache_(std::make_unique<ScopeCache>()) {
  // Grants keep their order within each command. Label patterns that fail to parse are dropped, so
  // a grant left with none admits no caller.
  for (const auto& [command, grants] : permissions_.allowed_commands) {
    auto& compiled = compiled_->allowed[command];
    for (const auto& grant : grants) {
      CompiledGrant entry;
      entry.grant = &grant;
      entry.windows = compile_globs(grant.windows);
      entry.webviews = compile_globs(grant.webviews);
      if (!grant.local) {
        if (auto pattern = UrlPattern::parse_scope_entry(grant.remote_url_pattern)) {
          entry.remote = std::move(pattern).value();
        }
      }
      compiled.push_back(std::move(entry));
    }
  }
}

RuntimeAuthority::RuntimeAuthority(RuntimeAuthority&&) noexcept = default;
RuntimeAuthority& RuntimeAuthority::operator=(RuntimeAuthority&&) noexcept = default;
RuntimeAuthority::~RuntimeAuthority() = default;

Result<AccessGrants> RuntimeAuthority::authorize(std::string_view command,
                                                 std::string_view window_label,
                                                 std::string_view webview_label,
                                                 const CallerOrigin& origin) const {
  const auto refusal = [&] {
    return make_error("Command " + std::string(command) + " not allowed by ACL");
  };
  // A denied command is refused before any grant is examined, so a deny always outweighs an allow.
  if (permissions_.denied_commands.find(command) != permissions_.denied_commands.end()) {
    return refusal();
  }
  const auto it = compiled_->allowed.find(command);
  if (it == compiled_->allowed.end()) return refusal();

  // The caller's address is parsed at most once per call, and only when a remote grant with a
  // pattern is reached. If it fails to parse, no remote grant fits.
  std::optional<Result<Url>> remote_url;  // parsed on first need
  AccessGrants admitted;
  for (const auto& entry : it->second) {
    bool origin_fits = false;
    if (entry.grant->local) {
      origin_fits = origin.local;
    } else if (!origin.local && entry.remote) {
      if (!remote_url) remote_url.emplace(Url::parse(origin.url));
      origin_fits = remote_url->ok() && entry.remote->matches(remote_url->value());
    }
    if (!origin_fits) continue;
    // A grant fits when either label matches. Every fitting grant is returned, not just the first,
    // so their scopes combine later.
    if (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label)) {
      admitted.push_back(entry.grant);
    }
  }
  if (admitted.empty()) return refusal();
  return admitted;
}

Scope RuntimeAuthority::command_scope(const AccessGrants& grants) const {
  Scope scope;
  for (const Grant* grant : grants) {
    // A grant without a scope id, or with one absent from command_scopes, adds nothing. Entries
    // are appended in grant order and duplicates are kept.
    if (!grant->scope_id) continue;
    const auto it = permissions_.command_scopes.find(*grant->scope_id);
    if (it == permissions_.command_scopes.end()) continue;
    scope.allow.insert(scope.allow.end(), it->second.allow.begin(), it->second.allow.end());
    scope.deny.insert(scope.deny.end(), it->second.deny.begin(), it->second.deny.end());
  }
  return scope;
}

Scope RuntimeAuthority::global_scope(std::string_view service) const {
  const auto it = permissions_.global_scopes.find(service);
  return it == permissions_.global_scopes.end() ? Scope{} : it->second;
}

std::string RuntimeAuthority::url_refusal_text(std::string_view url) {
  return "url not allowed on the configured scope: " + std::string(url);
}

Result<void> RuntimeAuthority::check_url(const AccessGrants& grants, const Url& url) const {
  // Only shared pointers are copied under the lock; matching runs after release, and the pointers
  // keep the entries alive.
  std::vector<std::shared_ptr<const UrlEntries>> entries;
  {
    std::lock_guard lock(cache_->mutex);
    for (const Grant* grant : grants) {
      if (!grant->scope_id) continue;
      const auto id = *grant->scope_id;
      const auto& converted = cached(cache_->urls_by_id, id, [&] {
        const auto it = permissions_.command_scopes.find(id);
        return convert_url_scope(it == permissions_.command_scopes.end() ? empty_scope() : it->second);
      });
      if (!converted) return make_error(converted.error());
      entries.push_back(converted.value());
    }
    // The global http scope comes after the grants' scopes; with no grants it is the only scope
    // consulted.
    const auto& global = cached(cache_->urls_by_service, kHttpService, [&] {
      const auto it = permissions_.global_scopes.find(kHttpService);
      return convert_url_scope(it == permissions_.global_scopes.end() ? empty_scope() : it->second);
    });
    if (!global) return make_error(global.error());
    entries.push_back(global.value());
  }

  // Every deny of every scope is tried before any allow, so a deny in the global scope beats an
  // allow in a command scope and the reverse. With no matching allow anywhere, the URL is refused.
  for (const auto& entry : entries) {
    for (const auto& pattern : entry->deny) {
      if (pattern.matches(url)) {
        return make_error(url_refusal_text(url.href()));
      }
    }
  }
  for (const auto& entry : entries) {
    for (const auto& pattern : entry->allow) {
      if (pattern.matches(url)) return {};
    }
  }
  return make_error(url_refusal_text(url.href()));
}

Result<void> RuntimeAuthority::check_path(const AccessGrants& grants, std::string_view service,
                                          const std::string& path,
                                          const PathScope* own_scope) const {
  std::vector<std::shared_ptr<const PathEntries>> entries;
  {
    std::lock_guard lock(cache_->mutex);
    // Here the service's global scope is converted first, which decides only which conversion
    // error is reported, since all denies precede any allow.
    const auto& global = cached(cache_->paths_by_service, service, [&] {
      const auto it = permissions_.global_scopes.find(service);
      return convert_path_scope(it == permissions_.global_scopes.end() ? empty_scope() : it->second,
                                resolver_);
    });
    if (!global) return make_error(global.error());
    entries.push_back(global.value());
    for (const Grant* grant : grants) {
      if (!grant->scope_id) continue;
      const auto id = *grant->scope_id;
      const auto& converted = cached(cache_->paths_by_id, id, [&] {
        const auto it = permissions_.command_scopes.find(id);
        return convert_path_scope(
            it == permissions_.command_scopes.end() ? empty_scope() : it->second, resolver_);
      });
      if (!converted) return make_error(converted.error());
      entries.push_back(converted.value());
    }
  }

  const auto refusal = [&] { return make_error("forbidden path: " + path); };
  for (const auto& entry : entries) {
    for (const auto& glob : entry->deny) {
      if (glob.matches(path)) return refusal();
    }
  }
  // The caller's own scope is consulted only after every deny, so a path matching a global deny is
  // refused even when own_scope allows it.
  if (own_scope != nullptr && own_scope->is_allowed(path)) return {};
  for (const auto& entry : entries) {
    for (const auto& glob : entry->allow) {
      if (glob.matches(path)) return {};
    }
  }
  return refusal();
}

}  // namespace qb::framework
