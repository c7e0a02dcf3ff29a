/*
 * Compiles a glob pattern into a flat list of tokens and matches whole texts against it. `parse`
 * reads the pattern once, turning each character into a literal, "?", "*" or class token, and each
 * "**" into one of three recursive kinds chosen by where it stands. It refuses a "**" that is not
 * a whole component and any unclosed class. `matches` then follows every token position at once
 * over the text, so a `Glob` can only be matched after `parse` has succeeded.
 */
#include "framework/glob.hpp"

#include <algorithm>

namespace qb::framework {

namespace {
constexpr char kSeparator = '/';
}

Result<Glob> Glob::parse(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = std::string(pattern);
  std::size_t i = 0;
  const std::size_t n = pattern.size();
  while (i < n) {
    const char c = pattern[i];
    if (c == '*' && i + 1 < n && pattern[i + 1] == '*') {
      const bool starts_component = i == 0 || pattern[i - 1] == kSeparator;
      const std::size_t after = i + 2;
      const bool ends_component = after == n || pattern[after] == kSeparator;
      if (!starts_component || !ends_component) {
        return make_error("invalid glob pattern `" + glob.pattern_ +
                          "`: recursive wildcards must form a single path component");
      }
      Token token;
      if (after == n) {
        // A trailing "/**" may also swallow its separator, so the folder itself matches.
        if (i > 0 && !glob.tokens_.empty() && glob.tokens_.back().kind == Token::Kind::literal &&
            glob.tokens_.back().ch == kSeparator) {
          glob.tokens_.pop_back();
          token.kind = Token::Kind::any_suffix;
        } else {
          // A "**" with no "/" before it, such as the whole pattern "**", takes any text,
          // including the empty one.
          token.kind = Token::Kind::any_all;
        }
        i = after;
      } else {
        token.kind = Token::Kind::any_prefix;  // "**/": zero or more "component/"
        // Skips the "/" that follows "**", because the `any_prefix` token consumes that separator
        // itself while matching.
        i = after + 1;
      }
      glob.tokens_.push_back(std::move(token));
      continue;
    }
    if (c == '*') {
      glob.tokens_.push_back(token_of(Token::Kind::any_run));
      ++i;
      continue;
    }
    if (c == '?') {
      glob.tokens_.push_back(token_of(Token::Kind::any_char));
      ++i;
      continue;
    }
    if (c == '[') {
      Token token;
      token.kind = Token::Kind::klass;
      std::size_t j = i + 1;
      if (j < n && pattern[j] == '!') {
        token.negated = true;
        ++j;
      }
      // The first character after "[" or "[!" is always a member, even "]", so "[]]" is a class
      // that holds "]".
      bool first = true;
      bool closed = false;
      while (j < n) {
        const char m = pattern[j];
        if (m == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        // A range needs a character after "-" that is not "]": "[a-]" yields the members "a" and
        // "-".
        if (j + 2 < n && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          token.ranges.emplace_back(m, pattern[j + 2]);
          j += 3;
        } else {
          token.ranges.emplace_back(m, m);
          ++j;
        }
      }
      if (!closed) {
        return make_error("invalid glob pattern `" + glob.pattern_ + "`: unclosed character class");
      }
      glob.tokens_.push_back(std::move(token));
      i = j + 1;
      continue;
    }
    Token token;
    token.ch = c;
    glob.tokens_.push_back(std::move(token));
    ++i;
  }
  return glob;
}

std::string Glob::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    // Each special character becomes a one-member class, for example "a*b" becomes "a[*]b". A "]"
    // relies on the first-member rule, giving "[]]".
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

bool Glob::class_matches(const Token& token, char c) {
  // No class matches "/", not even a negated one.
  if (c == kSeparator) return false;
  bool in = false;
  for (const auto& [lo, hi] : token.ranges) {
    if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
        static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi)) {
      in = true;
      break;
    }
  }
  // A negated class flips the membership test.
  return in != token.negated;
}

// One pass over the text with the set of tokens that may come next (a position automaton),
// so every pattern runs in time linear in the text, whatever its wildcards.
bool Glob::matches(std::string_view text) const {
  const std::size_t n = tokens_.size();
  // at[t]: the text so far is matched up to token t. inside[t]: an "**/" token t has taken
  // some text and still waits for the separator that ends it.
  std::vector<char> at(n + 1, 0), inside(n, 0), next_at(n + 1, 0), next_inside(n, 0);
  bool rest_matches = false;  // a final "**" (or "/**" past its separator) took the rest
  const auto close = [&](std::vector<char>& states) {
    // "*" and "**/" may take nothing; "/**" and "**" at the end accept the end of the text.
    for (std::size_t t = 0; t < n; ++t) {
      if (!states[t]) continue;
      const auto kind = tokens_[t].kind;
      if (kind == Token::Kind::any_run || kind == Token::Kind::any_prefix) states[t + 1] = 1;
    }
  };
  at[0] = 1;
  close(at);
  for (const char c : text) {
    std::fill(next_at.begin(), next_at.end(), 0);
    std::fill(next_inside.begin(), next_inside.end(), 0);
    bool alive = false;
    for (std::size_t t = 0; t < n; ++t) {
      const Token& token = tokens_[t];
      if (token.kind == Token::Kind::any_prefix && (at[t] || inside[t])) {
        next_inside[t] = 1;
        if (c == kSeparator) next_at[t + 1] = 1;
        alive = true;
      }
      if (!at[t]) continue;
      switch (token.kind) {
        case Token::Kind::literal:
          if (c == token.ch) next_at[t + 1] = 1, alive = true;
          break;
        case Token::Kind::any_char:
          if (c != kSeparator) next_at[t + 1] = 1, alive = true;
          break;
        case Token::Kind::klass:
          if (class_matches(token, c)) next_at[t + 1] = 1, alive = true;
          break;
        case Token::Kind::any_run:
          // A "*" stays on the same token and waits for more non-separator characters.
          if (c != kSeparator) next_at[t] = 1, alive = true;
          break;
        case Token::Kind::any_prefix:
          break;
        case Token::Kind::any_suffix:
          if (c == kSeparator) rest_matches = true;
          break;
        case Token::Kind::any_all:
          rest_matches = true;
          break;
      }
    }
    if (rest_matches) return true;
    // Once no position survives the character, the rest of the text cannot match.
    if (!alive) return false;
    close(next_at);
    at.swap(next_at);
    inside.swap(next_inside);
  }
  if (at[n]) return true;
  for (std::size_t t = 0; t < n; ++t) {
    const auto kind = tokens_[t].kind;
    if (at[t] && (kind == Token::Kind::any_suffix || kind == Token::Kind::any_all)) return true;
  }
  return false;
}

}  // namespace qb::framework
