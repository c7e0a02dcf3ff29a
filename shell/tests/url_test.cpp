/*
 * Checks Url::parse against tables of inputs and the exact href each must give, then cross-checks
 * the same tables with libcurl's reading of scheme, host and port, reads single components off
 * three sample URLs, and checks that bad inputs fail with a named reason. Both normalisation
 * tables feed one parameterized test through two instantiations, and are also walked directly by
 * the libcurl test. The refusal table compares error text exactly, so any rewording in the parser
 * shows up here.
 */
#include "framework/url.hpp"

#include <gtest/gtest.h>

#include <span>

#include "support/curl_agreement.hpp"

namespace qb::framework {
namespace {

// One normalisation case: the raw text given to Url::parse and the exact href it must produce.
struct NormaliseCase {
  const char* input;
  const char* href;
};

class UrlNormalise : public ::testing::TestWithParam<NormaliseCase> {};

// The ASSERT stops the case before url is dereferenced, printing the input and the parser's error
// when parsing fails.
TEST_P(UrlNormalise, GivesCanonicalHref) {
  auto url = Url::parse(GetParam().input);
  ASSERT_TRUE(url.ok()) << GetParam().input << ": " << url.error();
  EXPECT_EQ(url->href(), GetParam().href);
}

const NormaliseCase kNormaliseCases[] = {
        NormaliseCase{"HTTPS://API.Quillbrace.Example", "https://api.quillbrace.example/"},
        NormaliseCase{"https://api.quillbrace.example:443/a/./b/../c?x=1&y=2#frag",
                      "https://api.quillbrace.example/a/c?x=1&y=2#frag"},
        NormaliseCase{"http://localhost:80/", "http://localhost/"},
        NormaliseCase{"http://localhost:3000", "http://localhost:3000/"},
        NormaliseCase{"http://localhost:03000/x", "http://localhost:3000/x"},
        NormaliseCase{"https://h/a b/\"q\"", "https://h/a%20b/%22q%22"},
        NormaliseCase{"https://h/%7efoo%2F", "https://h/%7efoo%2F"},
        NormaliseCase{"https://h/\xC3\xBC", "https://h/%C3%BC"},
        NormaliseCase{"https:\\\\h\\a\\b", "https://h/a/b"},
        NormaliseCase{"https://h/a/%2e%2E/b/.", "https://h/b/"},
        NormaliseCase{"https://h/../../x", "https://h/x"},
        NormaliseCase{"https://h?q= a'#f g", "https://h/?q=%20a%27#f%20g"},
        NormaliseCase{"https://h/?", "https://h/?"}, NormaliseCase{"https://h/#", "https://h/#"},
        NormaliseCase{"  https://h/x\t\n ", "https://h/x"},
        NormaliseCase{"https://user:pa ss@h/", "https://user:pa%20ss@h/"},
        NormaliseCase{"http://0x7f.1/", "http://127.0.0.1/"},
        NormaliseCase{"http://2130706433/", "http://127.0.0.1/"},
        NormaliseCase{"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        NormaliseCase{"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        NormaliseCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        NormaliseCase{"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/"},
        NormaliseCase{"https://%41pi.example/", "https://api.example/"},
        NormaliseCase{"data:text/plain,hello world", "data:text/plain,hello world"},
        NormaliseCase{"DATA:text/plain;base64,aGk=", "data:text/plain;base64,aGk="},
        NormaliseCase{"mailto:a@b.example", "mailto:a@b.example"},
        NormaliseCase{"quillbrace://localhost/index.html", "quillbrace://localhost/index.html"},
        NormaliseCase{"custom://Host/a/../b", "custom://Host/b"},
        NormaliseCase{"file:///etc/passwd", "file:///etc/passwd"},
        NormaliseCase{"https://h/a^b", "https://h/a%5Eb"},
        NormaliseCase{"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
        NormaliseCase{"non-special:opaque  #hi", "non-special:opaque %20#hi"},
        NormaliseCase{"sc://u@h/", "sc://u@h/"}};
// Both tables instantiate the same UrlNormalise fixture; the prefixes Cases and WindowsDrives keep
// their test names apart.
INSTANTIATE_TEST_SUITE_P(Cases, UrlNormalise, ::testing::ValuesIn(kNormaliseCases));

// A file URL's path may begin with a Windows drive, on every platform; it is written "C:",
// is never a host, and ".." stops at it.
const NormaliseCase kWindowsDriveCases[] = {NormaliseCase{"file:///w|/m", "file:///w:/m"},
                      NormaliseCase{"file:C|/m/", "file:///C:/m/"},
                      NormaliseCase{"file:/C|/", "file:///C:/"},
                      NormaliseCase{"file://C|/", "file:///C:/"},
                      NormaliseCase{"file://C:/", "file:///C:/"},
                      NormaliseCase{"file://host/C:/x", "file:///C:/x"},
                      NormaliseCase{"file:///C:/a/../../..", "file:///C:/"},
                      NormaliseCase{"file:///x/C|/", "file:///x/C|/"},
                      NormaliseCase{"file://LocalHost/x", "file:///x"},
                      NormaliseCase{"file://Host.Example/x", "file://host.example/x"}};
INSTANTIATE_TEST_SUITE_P(WindowsDrives, UrlNormalise, ::testing::ValuesIn(kWindowsDriveCases));

// Every parsed URL with a host, other than file URLs, must be read by libcurl with the same
// scheme, host and port as by Url.
TEST(Url, LibcurlReadsTheSameSchemeHostAndPort) {
  int compared = 0;
  // Spans let one loop walk both constant arrays without copying them.
  for (std::span<const NormaliseCase> table : {std::span<const NormaliseCase>(kNormaliseCases),
                                                 std::span<const NormaliseCase>(kWindowsDriveCases)}) {
    for (const auto& c : table) {
      auto url = Url::parse(c.input);
      // Opaque and file URLs are never connected to (the HTTP service refuses them).
      if (!url.ok() || !url->has_host() || url->scheme() == "file") continue;
      // Any non-empty result counts as a disagreement and is reported with the input that caused
      // it.
      EXPECT_EQ(test::curl_disagreement(*url), "") << c.input;
      ++compared;
    }
  }
  // A floor on the count, so a filter that skipped most cases would fail here rather than pass
  // with little checked.
  EXPECT_GT(compared, 25);
}

TEST(Url, GivesComponents) {
  auto url = Url::parse("https://u:p@API.example:8443/a/b?x=1#top");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->host(), "api.example");
  // port() gives the number and port_text() the same value as written in the href.
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->port_text(), "8443");
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->search(), "x=1");
  EXPECT_EQ(url->hash(), "top");

  // With https and port 443 the port is dropped, so port() is empty, and the empty path becomes
  // "/".
  auto plain = Url::parse("https://api.example:443");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->port().has_value());
  EXPECT_EQ(plain->pathname(), "/");
  EXPECT_FALSE(plain->has_query());
  EXPECT_EQ(plain->search(), "");

  // A data URL has no host; its path is the opaque text up to "?", and query and fragment are
  // still split off.
  auto data = Url::parse("data:text/plain,a?b#c");
  ASSERT_TRUE(data.ok());
  EXPECT_FALSE(data->has_host());
  EXPECT_EQ(data->pathname(), "text/plain,a");
  EXPECT_EQ(data->search(), "b");
  EXPECT_EQ(data->hash(), "c");
}

// The reason must equal the parser's error text exactly.
struct ErrorCase {
  const char* input;
  const char* reason;
};

class UrlRefuse : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UrlRefuse, NamesTheReason) {
  auto url = Url::parse(GetParam().input);
  // The message calls url->href() only when the assertion fails, which means parsing succeeded and
  // the value exists.
  ASSERT_FALSE(url.ok()) << GetParam().input << " gave " << url->href();
  EXPECT_EQ(url.error(), GetParam().reason);
}

// Text without a scheme, including one starting with a digit such as "1http:", reports a relative
// URL without a base; a file URL with a username or a port is refused as an invalid domain
// character.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlRefuse,
    ::testing::Values(ErrorCase{"", "relative URL without a base"},
                      ErrorCase{"/relative/path", "relative URL without a base"},
                      ErrorCase{"api.example/x", "relative URL without a base"},
                      ErrorCase{"1http://x/", "relative URL without a base"},
                      ErrorCase{"https://", "empty host"}, ErrorCase{"https://:443/", "empty host"},
                      ErrorCase{"https://h:99999/", "invalid port number"},
                      ErrorCase{"https://h:12a/", "invalid port number"},
                      ErrorCase{"https://a b/", "invalid domain character"},
                      ErrorCase{"https://a%00b/", "invalid domain character"},
                      ErrorCase{"https://a<b/", "invalid domain character"},
                      ErrorCase{"https://%FF/", "invalid international domain name"},
                      ErrorCase{"http://1.2.3.256/", "invalid IPv4 address"},
                      ErrorCase{"http://1.2.3.4.5/", "invalid IPv4 address"},
                      ErrorCase{"http://a.0xffffffffffff/", "invalid IPv4 address"},
                      ErrorCase{"http://[::1/", "invalid IPv6 address"},
                      ErrorCase{"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
                      ErrorCase{"http://[::1::2]/", "invalid IPv6 address"},
                      ErrorCase{"sc://@/", "empty host"}, ErrorCase{"sc://u:p@/", "empty host"},
                      ErrorCase{"sc://:1/", "empty host"},
                      ErrorCase{"file://u@h/", "invalid domain character"},
                      ErrorCase{"file://h:1/", "invalid domain character"}));

}  // namespace
}  // namespace qb::framework
