#include <gtest/gtest.h>

#include "services/path_service.hpp"
#include "support/fake_app.hpp"

namespace qb::services {
namespace {

using framework::BaseDirectory;
using framework::InvokeReply;

class PathServiceTest : public ::testing::Test, protected test::ServiceCalls {
 protected:
  PathServiceTest() {
    service_ = make_path_service();
    // Trailing separators as a platform might give them; the answers never carry one.
    app_.directories[BaseDirectory::app_data] = "/home/u/.local/share/com.quillbrace.desktop/";
    app_.directories[BaseDirectory::app_local_data] = "/home/u/.local/share/com.quillbrace.desktop";
    app_.directories[BaseDirectory::home] = "/home/u";
    EXPECT_TRUE(service_->setup(app_).ok());
  }

  test::FakeApp app_;
};

TEST_F(PathServiceTest, ResolveDirectoryAnswersWithoutTrailingSeparator) {
  EXPECT_EQ(service_->name(), "path");
  EXPECT_EQ(ok("resolve_directory", {{"directory", 14}}), "/home/u/.local/share/com.quillbrace.desktop");
  EXPECT_EQ(ok("resolve_directory", {{"directory", 15}}), "/home/u/.local/share/com.quillbrace.desktop");
  EXPECT_EQ(ok("resolve_directory", {{"directory", 21}}), "/home/u");
  EXPECT_EQ(ok("resolve_directory", {{"directory", 14}, {"path", "working/x/"}}),
            "/home/u/.local/share/com.quillbrace.desktop/working/x");
}

TEST_F(PathServiceTest, ResolveDirectoryFailures) {
  const std::string range = ", expected a number from 1 to 23";
  EXPECT_EQ(failure("resolve_directory", {{"directory", 0}}),
            "invalid args `directory` for command `resolve_directory`: unknown base directory 0" + range);
  EXPECT_EQ(failure("resolve_directory", {{"directory", 24}}),
            "invalid args `directory` for command `resolve_directory`: unknown base directory 24" + range);
  EXPECT_EQ(failure("resolve_directory", {{"directory", -3}}),
            "invalid args `directory` for command `resolve_directory`: unknown base directory -3" + range);
  EXPECT_EQ(failure("resolve_directory", {{"directory", "AppData"}}),
            "invalid args `directory` for command `resolve_directory`: invalid type: string "
            "\"AppData\", expected i64");
  EXPECT_EQ(failure("resolve_directory", Json::object()),
            "invalid args `directory` for command `resolve_directory`: command resolve_directory "
            "missing required key directory");
  EXPECT_EQ(failure("resolve_directory", {{"directory", 7}}), "base directory 7 is unknown on this system");
}

TEST_F(PathServiceTest, LexicalHelpers) {
  struct Case {
    std::string command;
    Json args;
    Json expected;
  } cases[] = {
      {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
      {"normalize", {{"path", "a/.."}}, "."},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"/data", "working", "x/", "../y"}}}, "/data/working/y"},
      {"join", {{"paths", {"a", "/abs", "b"}}}, "/abs/b"},
      {"dirname", {{"path", "/a/b/c.st"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"extname", {{"path", "/a/program.st"}}, "st"},
      {"extname", {{"path", "archive.tar.gz"}}, "gz"},
      {"basename", {{"path", "/a/program.st"}}, "program.st"},
      {"basename", {{"path", "/a/program.st"}, {"ext", ".st"}}, "program"},
      {"basename", {{"path", "/a/program.st"}, {"ext", "st"}}, "program"},
      {"basename", {{"path", "/a/folder/"}}, "folder"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(c.command, c.args), c.expected) << c.command << " " << c.args.dump();

  auto resolved = ok("resolve", {{"paths", {"x", "..", "y"}}}).get<std::string>();
  EXPECT_TRUE(resolved.starts_with("/") && resolved.ends_with("/y")) << resolved;

  EXPECT_EQ(failure("extname", {{"path", "/a/Makefile"}}), "Couldn't get the extension of /a/Makefile");
  EXPECT_EQ(failure("dirname", {{"path", "/"}}), "Couldn't get the parent directory of /");
  EXPECT_EQ(failure("basename", {{"path", "/"}}), "Couldn't get the last part of /");
  EXPECT_EQ(failure("join", {{"paths", {"a", 1}}}),
            "invalid args `paths` for command `join`: invalid type: expected a sequence of strings");
}

TEST_F(PathServiceTest, UnknownCommandIsNotHandled) {
  EXPECT_FALSE(test::call_service(*service_, "temp_dir", Json::object()).has_value());
}

}  // namespace
}  // namespace qb::services
