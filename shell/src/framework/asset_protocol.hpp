#pragma once
// The asset protocol: answers the web view's requests at the page's own origin from the
// embedded table. Every address of that origin yields a file (routes yield the page).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/embedded_assets.hpp"

namespace qb::framework {

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;                                          // bytes
  std::string content_type;

  // First header of that name (compared without regard to case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

// `request_uri` is the full address the web view asked for; `origin` is the page's origin
// ("quillbrace://localhost"); `csp` is the configured content-security policy. Only the
// address matters: method, headers and body of the request play no part.
AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view request_uri,
                          std::string_view csp, std::string_view origin);

// The policy served with an HTML page: every configured directive as it is, and `script-src`
// (added when missing) holding 'self' (added when missing) followed by `digests`.
std::string rewrite_content_security_policy(std::string_view csp,
                                            std::span<const std::string> digests);

// The type the leading bytes identify, else the one named by the extension of the path's
// last segment, else "text/html" (history-style routes have no extension).
std::string asset_content_type(std::string_view path, std::string_view bytes);

}  // namespace qb::framework
