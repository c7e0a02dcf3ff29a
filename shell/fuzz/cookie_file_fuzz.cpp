// The HTTP service's cookie file, read at start.
#include "fuzz_input.hpp"
#include "services/http/cookie_jar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qb::services::http::CookieJar jar(false);
  jar.load(qb::fuzz::scratch_file(qb::fuzz::text(data, size)));
  (void)jar.lines();
  return 0;
}
