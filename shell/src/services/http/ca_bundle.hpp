#pragma once
// The root certificates the HTTP client trusts, compiled in when the shell is built.

#include <string_view>

namespace qb::services::http {

// PEM text of every built-in root certificate.
std::string_view builtin_ca_bundle();
int builtin_root_count();

}  // namespace qb::services::http
