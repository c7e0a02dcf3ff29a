/*
 * Checks Glob::parse, Glob::matches and Glob::escape. Parameterised cases pair a pattern with a
 * text and the expected result: matching covers the whole text, is case-sensitive, keeps "*", "?"
 * and bracket classes inside one path component, and lets "**" span components only when it stands
 * as a whole component. Malformed patterns are refused with an error that quotes them, an escaped
 * folder name matches only itself, and two timing tests check that many wildcards cost no more
 * than a bounded factor over one.
 */
#include "framework/glob.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/relative_cost.hpp"

namespace qb::framework {
namespace {

// One parameter row: the pattern, the text it is matched against, and whether the whole text must
// match.
struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

// Every pattern in the tables must parse; only the match result varies from row to row.
TEST_P(GlobMatch, MatchesWholeText) {
  const auto& c = GetParam();
  auto glob = Glob::parse(c.pattern);
  ASSERT_TRUE(glob.ok()) << glob.error();
  EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
}

// Labels show that there is no prefix or partial match: "main" refuses "main2", "mai" and "Main",
// and "?" stands for exactly one character.
INSTANTIATE_TEST_SUITE_P(
    Labels, GlobMatch,
    ::testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "Main", false},
                      GlobCase{"main", "main2", false}, GlobCase{"main", "mai", false},
                      GlobCase{"main", "", false}, GlobCase{"main-*", "main-2", true},
                      GlobCase{"main-*", "main-", true}, GlobCase{"main-?", "main-22", false}));

INSTANTIATE_TEST_SUITE_P(
    Paths, GlobMatch,
    ::testing::Values(
        // "**" as a whole component spans any number of components, including none.
        GlobCase{"/a/**", "/a", true}, GlobCase{"/a/**", "/a/", true},
        GlobCase{"/a/**", "/a/b/c", true}, GlobCase{"/a/**", "/ab", false},
        GlobCase{"/a/**", "/b/a", false}, GlobCase{"a/**/b", "a/b", true},
        GlobCase{"a/**/b", "a/x/y/b", true}, GlobCase{"a/**/b", "a/xb", false},
        GlobCase{"**/x", "x", true}, GlobCase{"**/x", "/x", true}, GlobCase{"**/x", "d/e/x", true},
        GlobCase{"**/x", "d/ex", false},
        // A lone "**" admits every path: absolute, relative, shares, other drives.
        GlobCase{"**", "", true}, GlobCase{"**", "/etc/passwd", true},
        GlobCase{"**", "relative/dir", true}, GlobCase{"**", "//server/share/x", true},
        GlobCase{"**", "D:\\data\\x", true},
        // "*" and "?" stay inside one component.
        GlobCase{"/d/*", "/d/file", true}, GlobCase{"/d/*", "/d", false},
        GlobCase{"/d/*", "/d/e/f", false}, GlobCase{"*.st", "prog.st", true},
        GlobCase{"*.st", "x/prog.st", false}, GlobCase{"a?c", "abc", true},
        GlobCase{"a?c", "a/c", false}, GlobCase{"[ab]x", "bx", true}, GlobCase{"[ab]x", "cx", false},
        GlobCase{"[!ab]x", "cx", true}, GlobCase{"[!ab]x", "ax", false},
        GlobCase{"[a-c]", "b", true}, GlobCase{"[a-c]", "d", false}, GlobCase{"[]]", "]", true},
        GlobCase{"a[/]b", "a/b", false}));

// "**" glued to other characters, three stars and unclosed brackets are refused, and each error
// text must contain the pattern it refused.
TEST(Glob, RefusesMalformedPatterns) {
  for (const char* pattern : {"a**", "**b", "/a/**b", "/a/b**/c", "***", "[abc", "x[!"}) {
    auto glob = Glob::parse(pattern);
    ASSERT_FALSE(glob.ok()) << pattern;
    EXPECT_NE(glob.error().find(pattern), std::string::npos) << glob.error();
  }
}

TEST(Glob, EscapedFolderMatchesOnlyItself) {
  const std::string folder = "/tmp/we[ir]d*?folder";
  auto glob = Glob::parse(Glob::escape(folder) + "/**");
  ASSERT_TRUE(glob.ok()) << glob.error();
  EXPECT_TRUE(glob->matches(folder));
  EXPECT_TRUE(glob->matches(folder + "/inner/file"));
  EXPECT_FALSE(glob->matches("/tmp/wed*?folder/inner"));
  EXPECT_FALSE(glob->matches("/tmp/weid*?folder/inner"));
  EXPECT_FALSE(glob->matches("/tmp/we[ir]dXYfolder/inner"));
}

TEST(Glob, ManyWildcardsCostLinearTimeInTheText) {
  // Twelve "*a" then "b": a backtracking matcher needs minutes for 60 characters.
  std::string many_text;
  for (int i = 0; i < 12; ++i) many_text += "*a";
  auto many = Glob::parse(many_text + "b");
  auto one = Glob::parse("*b");
  ASSERT_TRUE(many.ok() && one.ok());
  const std::string text(4000, 'a');
  EXPECT_FALSE(many->matches(text));
  EXPECT_TRUE(many->matches(text + "b"));
  // Eleven a's are one too few: each of the twelve "*a" needs an 'a' of its own before the final
  // b.
  EXPECT_FALSE(many->matches(std::string(11, 'a') + "b"));
  // relative_cost compares the two matchers on the same text; a factor under 100 allows for timing
  // noise but not for growth with the number of wildcards.
  const double ratio = test::relative_cost([&] { (void)many->matches(text); },
                                           [&] { (void)one->matches(text); });
  std::printf("12 wildcards vs 1 over %zu characters: %.1fx\n", text.size(), ratio);
  EXPECT_LT(ratio, 100.0);
}

// The path has 1000 components of "a", so each "**" has many places where it could end.
TEST(Glob, RecursiveWildcardsCostLinearTimeInThePath) {
  auto many = Glob::parse("**/a/**/a/**/a/**/a/**/b");
  auto one = Glob::parse("**/b");
  ASSERT_TRUE(many.ok() && one.ok());
  std::string path;
  for (int i = 0; i < 1000; ++i) path += "a/";
  // Ending in c means no component b exists, so every way of placing the "**" must fail.
  EXPECT_FALSE(many->matches(path + "c"));
  EXPECT_TRUE(many->matches(path + "b"));
  const double ratio = test::relative_cost([&] { (void)many->matches(path); },
                                           [&] { (void)one->matches(path); });
  std::printf("9 recursive wildcards vs 1 over %zu characters: %.1fx\n", path.size(), ratio);
  EXPECT_LT(ratio, 100.0);
}

}  // namespace
}  // namespace qb::framework
