#pragma once
// Absolute URLs parsed and normalised the way web browsers do (WHATWG URL), for the schemes the
// shell meets: http and https above all, data, and any other scheme in its generic form.
//
// Normalisation: scheme and host lower-cased (international host names to their ASCII form,
// IPv4 and IPv6 addresses in canonical form), default port dropped, dot segments of the path
// resolved, characters outside the allowed sets percent-encoded; existing escapes are kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qb::framework {

class Url {
 public:
  // Fails with a short reason ("relative URL without a base", "invalid port number", ...).
  static Result<Url> parse(std::string_view input);

  const std::string& scheme() const { return scheme_; }  // "https", without ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_host() const { return has_host_; }
  const std::string& host() const { return host_; }  // IPv6 in brackets; empty when none
  std::optional<std::uint16_t> port() const { return port_; }  // none when absent or default
  std::string port_text() const;                               // "" when none
  const std::string& pathname() const { return path_; }
  // Query and fragment without their "?" and "#"; empty when absent or empty.
  const std::string& search() const { return query_; }
  const std::string& hash() const { return fragment_; }
  bool has_query() const { return has_query_; }
  bool has_fragment() const { return has_fragment_; }
  bool is_special() const;

  // The normalised serialisation ("https://example.com" gives "https://example.com/").
  std::string href() const;

  static std::optional<std::uint16_t> default_port(std::string_view scheme);
  static bool is_special_scheme(std::string_view scheme);

 private:
  std::string scheme_;
  std::string username_;
  std::string password_;
  bool has_host_ = false;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  bool has_query_ = false;
  std::string query_;
  bool has_fragment_ = false;
  std::string fragment_;
};

}  // namespace qb::framework
