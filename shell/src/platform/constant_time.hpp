#pragma once
// Comparisons whose time tells nothing about where two secrets differ.

#include <string_view>

namespace qb::platform {

// Equal size and bytes; the bytes are compared in time independent of their contents.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace qb::platform
