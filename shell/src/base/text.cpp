#include "base/text.hpp"

#include <algorithm>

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

namespace {

struct Utf8Sequence {
  std::size_t length;  // well-formed: the whole sequence; ill-formed: its maximal subpart (at least 1)
  bool well_formed;
};

// The sequence at the start of the non-empty `text`, by the table of well-formed byte sequences:
// the ranges of the first trailing byte rule out overlong forms, surrogates and numbers past
// U+10FFFF.
Utf8Sequence next_utf8_sequence(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {1, true};
  int trailing = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first trailing byte
  if (lead >= 0xC2 && lead <= 0xDF) trailing = 1;
  else if (lead == 0xE0) trailing = 2, low = 0xA0;
  else if (lead == 0xED) trailing = 2, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) trailing = 2;
  else if (lead == 0xF0) trailing = 3, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) trailing = 3;
  else if (lead == 0xF4) trailing = 3, high = 0x8F;
  else return {1, false};
  std::size_t j = 1;
  for (int k = 0; k < trailing; ++k, ++j) {
    const unsigned char lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
    if (j >= text.size() || static_cast<unsigned char>(text[j]) < lo || static_cast<unsigned char>(text[j]) > hi)
      return {j, false};  // the offending byte starts the next sequence
  }
  return {j, true};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto sequence = next_utf8_sequence(text);
    if (!sequence.well_formed) return false;
    text.remove_prefix(sequence.length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto sequence = next_utf8_sequence(text);
    if (sequence.well_formed) out.append(text.substr(0, sequence.length));
    else out += replacement;
    text.remove_prefix(sequence.length);
  }
  return out;
}

}  // namespace qb
