// Protected texts read back from the page's files: damaged ones are refused, never misread.
#include "fuzz_input.hpp"
#include "services/secret_cipher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qb::services;
  static const SecretKey key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const std::string_view input = qb::fuzz::text(data, size);
  (void)open_text(key, input);
  (void)base64_decode(input);
  auto sealed = seal_text(key, input);
  if (!sealed) return 0;
  auto opened = open_text(key, *sealed);
  if (!opened || *opened != input) std::abort();
  return 0;
}
