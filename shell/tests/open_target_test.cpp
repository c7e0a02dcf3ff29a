#include "services/open_target.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qb::services {
namespace {

const std::string kData = "/home/u/.local/share/com.quillbrace.desktop";

struct TargetCase {
  std::string target;
  bool admitted;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << '"' << c.target << '"'; }

class OpenTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OpenTarget, AdmitsLinksAndWorkingFoldersOnly) {
  const auto result = check_open_target(GetParam().target, kData);
  if (GetParam().admitted) {
    EXPECT_TRUE(result.ok()) << result.error();
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Scoped command argument at position 0 was found, but failed regex validation "
              "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, OpenTarget,
    ::testing::Values(
        TargetCase{"https://example.com/a?b#c", true}, TargetCase{"http://localhost:3000", true},
        TargetCase{"mailto:someone@example.com", true}, TargetCase{"tel:12", true},
        TargetCase{"tel:1", false}, TargetCase{"mailto:", false}, TargetCase{"mailto:a", false},
        TargetCase{"https://", false}, TargetCase{"https://a", false},
        TargetCase{"MAILTO:a@b.example", false}, TargetCase{"HTTPS://example.com", false},
        TargetCase{"Https://example.com", false}, TargetCase{"file:///etc/passwd", false},
        TargetCase{"ftp://example.com", false}, TargetCase{"javascript:alert(1)", false},
        TargetCase{"https:// example.com", false}, TargetCase{"https://-x.example", false},
        TargetCase{"", false},
        // Word characters of any script, marks and connector punctuation included.
        TargetCase{"https://\xC3\xBC" "ber.example", true},
        TargetCase{"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", true},
        TargetCase{"https://\xCC\x81x", true}, TargetCase{"https://_x", true},
        TargetCase{"https://\xC2\xB2x", false},  // "²" is a number, not a digit
        // Line breaks: the character after the word characters must not be one; only the start
        // of the target is held against the pattern.
        TargetCase{"https://a\nb", false}, TargetCase{"https://a\rb", false},
        TargetCase{"https://\nab", false}, TargetCase{"tel:1\n2", false},
        TargetCase{"https://ab\nc", true},
        // The system handler takes C strings: a NUL inside would cut the target short.
        TargetCase{std::string("https://ab\0c", 12), false},
        TargetCase{"https://\xFF\xFE", false}));

INSTANTIATE_TEST_SUITE_P(
    WorkingFolders, OpenTarget,
    ::testing::Values(
        TargetCase{kData + "/working/Motor_1-6f1c2a4e-9b7d-4c3e-8a2f-0d5b6e7f8a9b", true},
        TargetCase{kData + "\\working\\Motor_1-abc", true},
        TargetCase{kData + "/working\\Motor_1-abc", true},
        TargetCase{kData + "\\working/Motor_1-abc", true},
        TargetCase{kData, false}, TargetCase{kData + "/", false},
        TargetCase{kData + "/working", false}, TargetCase{kData + "/working/", false},
        TargetCase{kData + "/working/a/program.st", false},
        TargetCase{kData + "/working/a/", false}, TargetCase{kData + "/working/a.b", false},
        TargetCase{kData + "/working/.", false}, TargetCase{kData + "/working/..", false},
        TargetCase{kData + "/working/a b", false}, TargetCase{kData + "/working/a\n", false},
        TargetCase{kData + "/Working/a", false}, TargetCase{kData + "//working/a", false},
        TargetCase{kData + "X/working/a", false}, TargetCase{"/etc", false},
        TargetCase{"/home/u/working/a", false},
        TargetCase{"/home/u/.local/share/com.quillbrace.desktop/../working/a", false}));

TEST(OpenTargetCheck, WithoutDataDirectoryNoFolderIsAdmitted) {
  EXPECT_FALSE(check_open_target("/working/a", "").ok());
  EXPECT_TRUE(check_open_target("https://example.com", "").ok());
}

}  // namespace
}  // namespace qb::services
