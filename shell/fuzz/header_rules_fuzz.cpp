// The checks of request methods, header names and values the page sends.
#include "fuzz_input.hpp"
#include "services/http/header_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qb::services::http;
  const std::string_view input = qb::fuzz::text(data, size);
  const std::string lower = qb::ascii_lower(input);
  (void)is_forbidden_request_header(lower);
  (void)is_valid_header_name(input);
  (void)is_valid_header_value(input);
  (void)is_valid_method(input);
  (void)qb::is_valid_utf8(input);
  return 0;
}
