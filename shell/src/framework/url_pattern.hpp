#pragma once
// URL patterns in the constructor-string form of the URL Pattern standard, such as
// "https://api.example.com/**" or "http://localhost:3000/*". Supported per component: fixed
// text, "*" (any text, "/" included), ":name" (one or more characters up to the component's
// delimiter: "." in the host, "/" in the path) and "\" escapes. Regular-expression groups,
// "{...}" groups and modifiers are refused when the pattern is parsed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/url.hpp"

namespace qb::framework {

// The components a constructor string gave; an absent one matches anything.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;

  static Result<UrlPatternInit> parse_constructor_string(std::string_view text);
};

class UrlPattern {
 public:
  static Result<UrlPattern> create(const UrlPatternInit& init);

  // A pattern of a URL scope: a missing or empty search or hash becomes "*", and so does a
  // pathname that is missing, empty or "/", so "https://host" admits every path and query.
  static Result<UrlPattern> parse_scope_entry(std::string_view text);

  bool matches(const Url& url) const;

 private:
  struct Part {
    enum class Kind { fixed, segment, full };
    Kind kind = Kind::fixed;
    std::string text;  // fixed
  };
  struct Component {
    std::vector<Part> parts;
    char delimiter = 0;  // what a ":name" segment stops at; 0 = nothing
    bool matches(std::string_view text) const;
  };
  enum class Which { protocol, username, password, hostname, port, pathname, search, hash };

  static Result<Component> compile(std::string_view pattern, Which which, bool special);

  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace qb::framework
