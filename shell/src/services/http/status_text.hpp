#pragma once
#include <string_view>

namespace qb::services::http {

// The standard reason phrase of an HTTP status; empty when the status has none.
std::string_view status_reason(long status);

}  // namespace qb::services::http
