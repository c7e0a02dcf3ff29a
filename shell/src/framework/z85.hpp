#pragma once
// Z85 (ZeroMQ base-85): 4 bytes, read big-endian, become 5 characters, most significant first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qb::framework {

// The input length must be a multiple of 4; none otherwise.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace qb::framework
