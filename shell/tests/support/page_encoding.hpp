#pragma once
// Text as the page's script encodes it for the shell.

#include <string>
#include <string_view>

namespace qb::test {

// What encodeURIComponent gives: every byte but letters, digits and -_.!~*'() as %XY.
inline std::string encode_uri_component(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-_.!~*'()";
  std::string out;
  for (unsigned char c : text) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || kKept.find(static_cast<char>(c)) != std::string_view::npos) out += static_cast<char>(c);
    else out += {'%', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

}  // namespace qb::test
