/*
 * Checks scope-entry URL patterns against parsed URLs. A parameterised suite parses each pattern
 * and URL, insisting that both parse, and compares the match with the expected answer for the
 * default server, the dev server and general defaults. Further tests check how a constructor
 * string splits into components and that unsupported syntax is refused. A last test checks that a
 * pattern with many wildcards costs about as much as one with a single wildcard over a long URL.
 */
#include "framework/url_pattern.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/relative_cost.hpp"

namespace qb::framework {
namespace {

struct PatternCase {
  const char* pattern;
  const char* url;
  bool matches;
};

class ScopePattern : public ::testing::TestWithParam<PatternCase> {};

// A case whose pattern or URL fails to parse stops at the assertion, so every listed case must
// parse on both sides.
TEST_P(ScopePattern, MatchesNormalisedUrl) {
  const auto& c = GetParam();
  auto pattern = UrlPattern::parse_scope_entry(c.pattern);
  ASSERT_TRUE(pattern.ok()) << pattern.error();
  auto url = Url::parse(c.url);
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(pattern->matches(*url), c.matches) << c.pattern << " vs " << c.url;
}

constexpr const char* kApi = "https://api.quillbrace.example/**";
constexpr const char* kDev = "http://localhost:3000/**";

// The API scope ignores user info and host case and treats an explicit 443 as no port, but it
// refuses another port, plain http, and hosts that only add a prefix or suffix to the API host.
INSTANTIATE_TEST_SUITE_P(
    DefaultServer, ScopePattern,
    ::testing::Values(
        PatternCase{kApi, "https://api.quillbrace.example/api/trpc/a,b?batch=1&input=%7B%7D#x", true},
        PatternCase{kApi, "https://api.quillbrace.example:443/api/auth", true},
        PatternCase{kApi, "https://API.quillbrace.example", true},
        PatternCase{kApi, "https://user@api.quillbrace.example/x", true},
        PatternCase{kApi, "https://api.quillbrace.example:8443/api", false},
        PatternCase{kApi, "http://api.quillbrace.example/api", false},
        PatternCase{kApi, "https://api.quillbrace.example.evil.example/api", false},
        PatternCase{kApi, "https://evilapi.quillbrace.example/", false},
        PatternCase{kApi, "https://quillbrace.example/", false}));

// With a port in the pattern, a URL with another port, with no port, or with the loopback address
// in place of localhost does not match.
INSTANTIATE_TEST_SUITE_P(
    DevServer, ScopePattern,
    ::testing::Values(PatternCase{kDev, "http://localhost:3000/api/trpc?x=1", true},
                      PatternCase{kDev, "http://LOCALHOST:3000", true},
                      PatternCase{kDev, "http://localhost:3001/", false},
                      PatternCase{kDev, "http://localhost/", false},
                      PatternCase{kDev, "https://localhost:3000/", false},
                      PatternCase{kDev, "http://127.0.0.1:3000/", false}));

// A lone * in the path spans slashes, while :name and :sub stand for one segment or one host
// label; a backslash makes * literal, a * scheme admits any scheme, and a space in the pattern
// matches its percent escape.
INSTANTIATE_TEST_SUITE_P(
    Defaults, ScopePattern,
    ::testing::Values(
        // No pathname, or "/", admits every path; no search or hash admits any.
        PatternCase{"https://h.example", "https://h.example/deep/path?q=1#f", true},
        PatternCase{"https://h.example/", "https://h.example/deep", true},
        PatternCase{"https://h.example/a/*", "https://h.example/a/b/c?q#f", true},
        PatternCase{"https://h.example/a/*", "https://h.example/b", false},
        PatternCase{"https://h.example/a?x=1", "https://h.example/a?x=1", true},
        PatternCase{"https://h.example/a?x=1", "https://h.example/a?x=2", false},
        // A port written out that is the scheme's default is the same as none.
        PatternCase{"https://h.example:443/**", "https://h.example/x", true},
        PatternCase{"https://h.example:*/**", "https://h.example:9/x", true},
        PatternCase{"https://:sub.h.example/*", "https://a.h.example/x", true},
        PatternCase{"https://:sub.h.example/*", "https://a.b.h.example/x", false},
        PatternCase{"https://h.example/items/:id", "https://h.example/items/7", true},
        PatternCase{"https://h.example/items/:id", "https://h.example/items/7/edit", false},
        PatternCase{"https://h.example/a\\*b", "https://h.example/a*b", true},
        PatternCase{"https://h.example/a\\*b", "https://h.example/axb", false},
        PatternCase{"*://h.example/**", "ftp://h.example/x", true},
        PatternCase{"https://h.example/a b", "https://h.example/a%20b", true}));

TEST(UrlPattern, ConstructorStringComponents) {
  // A full constructor string splits into all eight components, with the delimiters ':', '@', '?'
  // and '#' dropped.
  auto init = UrlPatternInit::parse_constructor_string("https://u:p@h.example:8080/p?q#f");
  ASSERT_TRUE(init.ok()) << init.error();
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->username, "u");
  EXPECT_EQ(init->password, "p");
  EXPECT_EQ(init->hostname, "h.example");
  EXPECT_EQ(init->port, "8080");
  EXPECT_EQ(init->pathname, "/p");
  EXPECT_EQ(init->search, "q");
  EXPECT_EQ(init->hash, "f");

  // Components before a given one are empty, those after it are absent.
  auto bare = UrlPatternInit::parse_constructor_string("https://h.example#f");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->port, "");
  EXPECT_EQ(bare->pathname, "/");
  EXPECT_EQ(bare->search, "");
  EXPECT_FALSE(bare->username.has_value());

  // With only scheme, host and port given, pathname and search stay unset, unlike the "#f" case,
  // where the path defaults to "/".
  auto host_only = UrlPatternInit::parse_constructor_string("http://localhost:3000");
  ASSERT_TRUE(host_only.ok());
  EXPECT_EQ(host_only->port, "3000");
  EXPECT_FALSE(host_only->pathname.has_value());
  EXPECT_FALSE(host_only->search.has_value());
}

// Relative and scheme-less entries are refused, as are groups, braces, the ? and + modifiers, and
// a trailing backslash.
TEST(UrlPattern, RefusesWhatItCannotRead) {
  for (const char* text : {"/relative/**", "api.example", "https://h.example/(a|b)",
                           "https://h.example/{a}", "https://h.example/:id?", "https://h.example/a+",
                           "https://h.example/a\\"}) {
    auto pattern = UrlPattern::parse_scope_entry(text);
    EXPECT_FALSE(pattern.ok()) << text;
  }
}

TEST(UrlPattern, ManyWildcardsCostLinearTimeInTheUrl) {
  auto many = UrlPattern::parse_scope_entry("https://h.example/*/*/*/*/*/*/*/*/x");
  auto one = UrlPattern::parse_scope_entry("https://h.example/*x");
  auto segments = UrlPattern::parse_scope_entry("https://h.example/:a/:b/:c/:d/x");
  ASSERT_TRUE(many.ok() && one.ok() && segments.ok());
  // A backtracking matcher took seconds for three wildcards over 2 KB.
  std::string long_path;
  // 2000 repetitions of "/y" give a 4000-character path; without the final /x, every placement of
  // the eight wildcards fails.
  for (int i = 0; i < 2000; ++i) long_path += "/y";
  auto miss = Url::parse("https://h.example" + long_path);
  auto hit = Url::parse("https://h.example" + long_path + "/x");
  auto four = Url::parse("https://h.example/a/b/c/d/x");
  ASSERT_TRUE(miss.ok() && hit.ok() && four.ok());
  EXPECT_FALSE(many->matches(*miss));
  EXPECT_TRUE(many->matches(*hit));
  // Four one-segment names cannot absorb 2001 segments, but they match exactly four segments
  // before x.
  EXPECT_FALSE(segments->matches(*hit));
  EXPECT_TRUE(segments->matches(*four));
  const double ratio = test::relative_cost([&] { (void)many->matches(*miss); },
                                           [&] { (void)one->matches(*miss); });
  std::printf("8 wildcards vs 1 over %zu characters: %.1fx\n", miss->pathname().size(), ratio);
  // Eight wildcards may cost at most 100 times as much as one over the same unmatched URL.
  EXPECT_LT(ratio, 100.0);
}

}  // namespace
}  // namespace qb::framework
