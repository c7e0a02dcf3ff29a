#pragma once
// The form in which an operating-system failure reaches the page.

#include <string>
#include <system_error>

namespace qb::platform {

// "<system message> (os error <code>)"
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

}  // namespace qb::platform
