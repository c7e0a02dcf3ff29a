#include "base/text.hpp"

#include <algorithm>
#include <cstdint>

namespace qb {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_http_blanks(std::string_view text) {
  while (!text.empty() && is_http_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_http_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (byte < 0x80) { ++i; continue; }
    if ((byte & 0xE0) == 0xC0) { length = 2; code = byte & 0x1F; }
    else if ((byte & 0xF0) == 0xE0) { length = 3; code = byte & 0x0F; }
    else if ((byte & 0xF8) == 0xF0) { length = 4; code = byte & 0x07; }
    else return false;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and numbers past Unicode are not UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace qb
