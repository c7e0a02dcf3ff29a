// A glob (first line) against a page-chosen path or label (the rest); an escaped literal
// matches exactly itself.
#include "framework/glob.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [pattern_text, subject] = qb::fuzz::split_line(qb::fuzz::text(data, size));
  if (auto glob = qb::framework::Glob::parse(pattern_text)) (void)glob->matches(subject);
  auto literal = qb::framework::Glob::parse(qb::framework::Glob::escape(subject));
  if (!literal || !literal->matches(subject)) std::abort();
  return 0;
}
