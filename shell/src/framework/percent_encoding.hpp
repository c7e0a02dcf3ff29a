#pragma once
#include <string>
#include <string_view>

namespace qb::framework {

// The value of one hexadecimal digit, or -1.
int hex_value(char c);
// "%XY" becomes the byte XY; a "%" not followed by two hex digits stays as it is. The result
// holds bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace qb::framework
