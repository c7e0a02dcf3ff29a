/*
 * Encodes and decodes standard base64 with OpenSSL's block functions, adding the length check, the
 * character check and the padding trim that those functions leave to the caller.
 */
#include "framework/base64.hpp"

#include <openssl/evp.h>

namespace qb::framework {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Every group of three bytes, and a final partial group, becomes four characters: 5 bytes give 4
  // * ((5 + 2) / 3) = 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return make_error("invalid base64 length");
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    // '=' is taken only in the last two places, and in the second-to-last only when the last is
    // '=' too: "QQ==" and "QUI=" pass, while "Q=Q=" and "QQ=A" fail.
    bool padding = c == '=' && i + 2 >= text.size() &&
                   (i + 1 == text.size() || text[i + 1] == '=');
    if (!alphabet && !padding) return make_error("invalid base64 character");
  }
  std::vector<std::uint8_t> out(3 * (text.size() / 4));
  int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (decoded < 0) return make_error("invalid base64");
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(decoded);
  // For "QQ==" the block decodes to 3 bytes and both checks apply, leaving 1; for "QUI=" only this
  // one applies, leaving 2.
  if (!text.empty() && text.back() == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

}  // namespace qb::framework
