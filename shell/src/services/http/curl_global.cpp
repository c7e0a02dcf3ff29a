/*
 * Runs `curl_global_init` exactly once per process, however many threads call this.
 */
#include "services/http/curl_global.hpp"

#include <mutex>

#include <curl/curl.h>

namespace qb::services::http {

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace qb::services::http
