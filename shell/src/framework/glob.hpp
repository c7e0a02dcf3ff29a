#pragma once
// Glob patterns for window labels and file-system paths, matched against the whole text.
//
//   *        any run of characters except "/"
//   ?        one character except "/"
//   [abc]    one character of the class; [!abc] any other; ranges as in [a-z];
//            "]" right after "[" or "[!" is a member ("[]]" matches "]")
//   **       only as a whole component: any number of components, including none
//            ("/a/**" matches "/a", "/a/b" and "/a/b/c"; "a/**/b" matches "a/b")

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace qb::framework {

class Glob {
 public:
  static Result<Glob> parse(std::string_view pattern);

  // Pattern text that matches exactly `literal`, for folders whose names hold "*", "?" or "[".
  static std::string escape(std::string_view literal);

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Token {
    enum class Kind { literal, any_char, any_run, klass, any_prefix, any_suffix, any_all };
    Kind kind = Kind::literal;
    char ch = 0;                                // literal
    bool negated = false;                       // klass
    std::vector<std::pair<char, char>> ranges;  // klass, inclusive
  };

  static Token token_of(Token::Kind kind) {
    Token token;
    token.kind = kind;
    return token;
  }
  static bool class_matches(const Token& token, char c);

  std::string pattern_;
  std::vector<Token> tokens_;
};

}  // namespace qb::framework
