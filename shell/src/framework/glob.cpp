#include "framework/glob.hpp"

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
          token.kind = Token::Kind::any_all;
        }
        i = after;
      } else {
        token.kind = Token::Kind::any_prefix;  // "**/": zero or more "component/"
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
      bool first = true;
      bool closed = false;
      while (j < n) {
        const char m = pattern[j];
        if (m == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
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

bool Glob::matches(std::string_view text) const { return match_from(0, text, 0); }

bool Glob::class_matches(const Token& token, char c) {
  if (c == kSeparator) return false;
  bool in = false;
  for (const auto& [lo, hi] : token.ranges) {
    if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
        static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi)) {
      in = true;
      break;
    }
  }
  return in != token.negated;
}

bool Glob::match_from(std::size_t t, std::string_view text, std::size_t pos) const {
  while (t < tokens_.size()) {
    const Token& token = tokens_[t];
    switch (token.kind) {
      case Token::Kind::literal:
        if (pos >= text.size() || text[pos] != token.ch) return false;
        ++pos;
        ++t;
        break;
      case Token::Kind::any_char:
        if (pos >= text.size() || text[pos] == kSeparator) return false;
        ++pos;
        ++t;
        break;
      case Token::Kind::klass:
        if (pos >= text.size() || !class_matches(token, text[pos])) return false;
        ++pos;
        ++t;
        break;
      case Token::Kind::any_run:
        // Try every length up to the next separator.
        for (std::size_t end = pos;; ++end) {
          if (match_from(t + 1, text, end)) return true;
          if (end >= text.size() || text[end] == kSeparator) return false;
        }
      case Token::Kind::any_prefix:
        // Nothing, or everything up to and including some later separator.
        if (match_from(t + 1, text, pos)) return true;
        for (std::size_t i = pos; i < text.size(); ++i) {
          if (text[i] == kSeparator && match_from(t + 1, text, i + 1)) return true;
        }
        return false;
      case Token::Kind::any_suffix:
        // Last token: the end of the text, or a separator and anything after it.
        return pos == text.size() || text[pos] == kSeparator;
      case Token::Kind::any_all:
        return true;
    }
  }
  return pos == text.size();
}

}  // namespace qb::framework
