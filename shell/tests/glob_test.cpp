#include "framework/glob.hpp"

#include <gtest/gtest.h>

namespace qb::framework {
namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, MatchesWholeText) {
  const auto& c = GetParam();
  auto glob = Glob::parse(c.pattern);
  ASSERT_TRUE(glob.ok()) << glob.error();
  EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
}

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

}  // namespace
}  // namespace qb::framework
