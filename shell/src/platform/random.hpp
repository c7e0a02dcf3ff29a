#pragma once
#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace qb::platform {
// Fills the buffer from the system's cryptographic random source.
Result<void> fill_random(std::span<std::uint8_t> out);
}  // namespace qb::platform
