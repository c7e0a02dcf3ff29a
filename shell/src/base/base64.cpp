/*
 * Encodes bytes as standard padded base64 and decodes it back, sharing one alphabet and a reverse
 * table built at compile time. Decoding checks the whole text before producing any byte, so a
 * rejected input yields only an error.
 */
#include "base/base64.hpp"

#include <array>

namespace qb {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its six-bit digit. Every character outside the alphabet, including '=',
// maps to -1.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and emits four six-bit digits, starting from the top bits.
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 0x3F];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // One leftover byte gives two digits and "==". Two leftover bytes give three digits and one
    // '='. For example, {0x41} encodes to "QQ==".
    const std::uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(n >> 18) & 0x3F];
    out += kAlphabet[(n >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return make_error("invalid base64 length");
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alphabet = kValues[static_cast<unsigned char>(c)] >= 0;
    // '=' is allowed only in the last two places, and in the second-last only when the last is
    // also '='. So "QQ=A" and "Q===" are refused.
    bool padding = c == '=' && i + 2 >= text.size() &&
                   (i + 1 == text.size() || text[i + 1] == '=');
    if (!alphabet && !padding) return make_error("invalid base64 character");
  }
  std::vector<std::uint8_t> out;
  out.reserve(3 * (text.size() / 4));
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Stops at padding and drops leftover bits short of a full byte. "QQ==" gathers 12 bits and
    // pushes one byte, 0x41, leaving 4 bits unused.
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(c)]);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace qb
