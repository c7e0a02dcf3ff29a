#pragma once
// International domain names: the system's IDNA conversion.

#include <optional>
#include <string>

namespace qb::platform {

// The ASCII form ("xn--...") of a host name given as UTF-8; none when it has no valid one.
std::optional<std::string> hostname_to_ascii(const std::string& utf8_host);

}  // namespace qb::platform
