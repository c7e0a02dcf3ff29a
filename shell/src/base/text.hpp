#pragma once
// Text helpers shared by every layer: ASCII case, blanks, UTF-8. None depends on the locale.

#include <string>
#include <string_view>

namespace qb {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Space, tab, carriage return and line feed: what HTTP drops around a header's value.
inline bool is_http_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string_view trim_http_blanks(std::string_view text);

// Space, tab, line feed, form feed and carriage return: the blanks between words of HTML and of
// the web's other text formats.
inline bool is_ascii_whitespace(char c) { return is_http_blank(c) || c == '\f'; }

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. A NUL is valid.
bool is_valid_utf8(std::string_view text);
// `text` with every ill-formed UTF-8 subsequence replaced by U+FFFD, one per maximal subpart.
std::string to_valid_utf8(std::string_view text);

}  // namespace qb
