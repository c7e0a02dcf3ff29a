/*
 * Compares strings with OpenSSL's CRYPTO_memcmp, whose timing does not depend on where the bytes
 * differ.
 */
#include "platform/constant_time.hpp"

#include <openssl/crypto.h>

namespace qb::platform {

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // Unequal lengths return at once, so only the length can show in timing.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qb::platform
