#pragma once
// Which request headers the page may set, and what a valid header looks like.

#include <string>
#include <string_view>

#include "base/text.hpp"  // the helpers every check here is built from

namespace qb::services::http {

// Names compared in lower case; also every name beginning "proxy-" or "sec-".
bool is_forbidden_request_header(std::string_view lower_name);

// An HTTP token: at least one of the characters RFC 9110 allows in a field name.
bool is_valid_header_name(std::string_view name);
// Any byte but the control characters (the tab aside) and DEL.
bool is_valid_header_value(std::string_view value);
// A method is a token too.
bool is_valid_method(std::string_view method);

inline constexpr std::string_view kInvalidHeaderNameText = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValueText = "failed to parse header value";
inline constexpr std::string_view kInvalidMethodText = "invalid HTTP method";

}  // namespace qb::services::http
