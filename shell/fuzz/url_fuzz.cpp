// The URL parser: a normalised URL reads back to itself, and for the URLs the HTTP service
// connects to, libcurl reads the scheme, host and port the scope check saw (or refuses the
// URL, which fails the request).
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
  // The HTTP service connects to http and https URLs only.
  if (url->scheme() == "http" || url->scheme() == "https") {
    if (auto differs = qb::test::curl_disagreement(*url, /*must_accept=*/false); !differs.empty()) {
      std::fprintf(stderr, "%s\n", differs.c_str());
      std::abort();
    }
  }
  return 0;
}
