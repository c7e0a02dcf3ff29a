#pragma once

namespace qb::services::http {

// libcurl's process-wide set-up, once, before the first handle.
void ensure_curl_global();

}  // namespace qb::services::http
