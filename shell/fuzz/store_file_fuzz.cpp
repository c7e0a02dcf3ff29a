// A key-value file as the store loads it; what it loads writes and reads back the same.
#include "fuzz_input.hpp"
#include "services/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qb::services::Store;
  qb::Json contents = Store::read_contents(qb::fuzz::scratch_file(qb::fuzz::text(data, size)));
  const std::string text = Store::serialize(contents);
  qb::Json again = Store::read_contents(qb::fuzz::scratch_file(text));
  if (Store::serialize(again) != text) std::abort();
  return 0;
}
