// The URL parser: a normalised URL reads back to itself, and libcurl reads the scheme, host
// and port the scope check saw.
#include <cstdio>

#include "framework/url.hpp"
#include "fuzz_input.hpp"
#include "support/curl_agreement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = qb::framework::Url::parse(qb::fuzz::text(data, size));
  if (!url) return 0;
  const std::string href = url->href();
  auto again = qb::framework::Url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "%s does not read back to itself\n", href.c_str());
    std::abort();
  }
  if (url->has_host() && url->scheme() != "file") {
    if (auto differs = qb::test::curl_disagreement(*url); !differs.empty()) {
      std::fprintf(stderr, "%s\n", differs.c_str());
      std::abort();
    }
  }
  return 0;
}
