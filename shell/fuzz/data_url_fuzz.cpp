// "data" URLs answered by the HTTP service.
#include "fuzz_input.hpp"
#include "services/http/data_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)qb::services::http::process_data_url("data:" + std::string(qb::fuzz::text(data, size)));
  (void)qb::services::http::process_data_url(qb::fuzz::text(data, size));
  return 0;
}
