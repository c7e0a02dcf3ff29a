// Addresses the web view asks the asset protocol for, and percent-decoding on its own.
#include "framework/asset_protocol.hpp"
#include "framework/percent_encoding.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = qb::fuzz::text(data, size);
  (void)qb::framework::percent_decode(input);
  auto answer = qb::framework::serve_asset(qb::framework::embedded_assets(),
                                           "quillbrace://localhost/" + std::string(input),
                                           "default-src 'self'", "quillbrace://localhost");
  if (answer.status != 200 && answer.status != 404 && answer.status != 400 && answer.status != 500) std::abort();
  return 0;
}
