#pragma once
// Authenticated encryption of short texts under a 256-bit key (AES-256-GCM), in the text form
// that travels to the page and into its files: "qbp1:" followed by the standard base64 of
// nonce (12 bytes) | ciphertext | tag (16 bytes).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/result.hpp"

namespace qb::services {

using SecretKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view protected_text_prefix = "qbp1:";

inline constexpr std::string_view not_protected_text = "not a protected text";
inline constexpr std::string_view damaged_protected_text = "the protected text is damaged";
inline constexpr std::string_view wrong_key_text =
    "the protected text cannot be read with this account's key";

Result<std::string> seal_text(const SecretKey& key, std::string_view text);
Result<std::string> open_text(const SecretKey& key, std::string_view sealed);

using qb::base64_decode;
using qb::base64_encode;

}  // namespace qb::services
