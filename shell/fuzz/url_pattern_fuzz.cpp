// A URL scope entry (first line) against a page-chosen URL (the rest).
#include "framework/url_pattern.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [pattern_text, url_text] = qb::fuzz::split_line(qb::fuzz::text(data, size));
  auto pattern = qb::framework::UrlPattern::parse_scope_entry(pattern_text);
  auto url = qb::framework::Url::parse(url_text);
  if (pattern && url) (void)pattern->matches(*url);
  return 0;
}
