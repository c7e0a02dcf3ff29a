#pragma once
// Bytes as every layer passes them around.

#include <cstdint>
#include <vector>

namespace qb {

using Bytes = std::vector<std::uint8_t>;

}  // namespace qb
