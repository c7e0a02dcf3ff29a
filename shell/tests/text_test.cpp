// The shared text helpers: base64, ASCII case, HTTP blanks, UTF-8.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "base/base64.hpp"
#include "base/text.hpp"

using namespace qb;

namespace {

// EVP_EncodeBlock writes a closing NUL, so the buffer holds one byte past the 4*ceil(n/3) encoded
// length and is then cut to the count the call returns; for 5 bytes that is 4*(7/3)+1 = 9, cut to
// 8.
std::string openssl_base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()))));
  return out;
}

}  // namespace

TEST(Base64, AgreesWithOpenSslAndRoundTripsEveryLength) {
  // A fixed seed keeps the bytes the same on every run; lengths 0 to 69 pass through every
  // remainder mod 3, so two, one and no padding characters are all compared with OpenSSL.
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 70; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text, openssl_base64(bytes)) << length;
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base64, DecodesOnlyPaddedStandardText) {
  // Each text is paired with the exact error it must give: only a length that is not a multiple of
  // four is a length error, while misplaced or excess padding, URL-safe letters, a blank and an
  // embedded NUL are character errors.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"abc", "invalid base64 length"},       {"ab=c", "invalid base64 character"},
      {"a===", "invalid base64 character"},   {"ab-_", "invalid base64 character"},
      {"ab==ab==", "invalid base64 character"}, {"ab c", "invalid base64 character"},
      {std::string("ab\0c", 4), "invalid base64 character"}};
  for (const auto& [text, error] : refused) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
  // Bits past the last byte are not looked at, as OpenSSL's decoder does not.
  EXPECT_EQ(*base64_decode("SGk="), (std::vector<std::uint8_t>{'H', 'i'}));
  EXPECT_EQ(*base64_decode("SGl="), (std::vector<std::uint8_t>{'H', 'i'}));
  EXPECT_EQ(*base64_decode("SA=="), (std::vector<std::uint8_t>{'H'}));
  // Empty text is accepted and decodes to no bytes.
  EXPECT_EQ(*base64_decode(""), std::vector<std::uint8_t>{});
}

TEST(Text, CaseAndBlanksAreAsciiOnly) {
  // Bytes at or above 0x80 pass through lower-casing unchanged, and strings that differ only in
  // such bytes are unequal.
  EXPECT_EQ(ascii_lower("Content-TYPE \xC3\x84\xC9"), "content-type \xC3\x84\xC9");
  EXPECT_TRUE(equals_ignoring_ascii_case("Script-Src", "script-SRC"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(equals_ignoring_ascii_case("a", "ab"));
  EXPECT_EQ(trim_http_blanks(" \t\r\nvalue  x\n\t "), "value  x");
  // Form feed and vertical tab are not trimmed, and blanks inside the value are kept as they are.
  EXPECT_EQ(trim_http_blanks("\fvalue\v"), "\fvalue\v");
  EXPECT_EQ(trim_http_blanks(" \t "), "");
}

TEST(Text, Utf8ValidityTable) {
  // Strings holding a NUL are built with an explicit length, because the literal alone would stop
  // at it; PrintToString shows a failing case's bytes escaped.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain", true},
      {std::string("nul\0inside", 10), true},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // two, three and four bytes
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xC0\xAF", false},                             // overlong
      {"\xE0\x80\xAF", false},                         // overlong
      {"\xED\xA0\x80", false},                         // surrogate
      {"\xF4\x90\x80\x80", false},                     // past U+10FFFF
      {"\xC3", false},                                 // cut short
      {"\xE2\x82", false},
      {"\x80", false},                                 // continuation alone
      {"\xC3\x28", false},
      {"\xF8\x88\x80\x80\x80", false},                 // five bytes
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
}
