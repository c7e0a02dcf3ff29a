#pragma once
// The system's regular expressions (Perl-compatible, Unicode properties included).

#include <memory>
#include <string_view>

namespace qb::platform {

class Regex {
 public:
  // None when the pattern does not compile.
  static std::unique_ptr<const Regex> compile(const char* pattern);
  virtual ~Regex() = default;
  // Whether `text`, valid UTF-8 without a NUL, matches.
  virtual bool matches(std::string_view text) const = 0;
};

}  // namespace qb::platform
