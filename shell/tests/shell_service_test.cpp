#include <gtest/gtest.h>

#include "services/shell_service.hpp"
#include "support/fake_app.hpp"

namespace qb::services {
namespace {

using framework::InvokeReply;

const std::string kDataDir = "/home/u/.local/share/com.quillbrace.desktop";
const std::string kRefusal =
    R"(Scoped command argument at position 0 was found, but failed regex validation ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

class ShellServiceTest : public ::testing::Test {
 protected:
  ShellServiceTest() {
    app_.directories[framework::BaseDirectory::app_data] = kDataDir;
    EXPECT_TRUE(service_->setup(app_).ok());
  }

  InvokeReply open(Json args) {
    auto reply = test::call_service(*service_, "open", std::move(args));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(InvokeReply::fail("not handled"));
  }

  test::FakeApp app_;
  std::vector<std::string> opened_;
  framework::ServicePtr service_ =
      make_shell_service([this](const std::string& target) { opened_.push_back(target); });
};

TEST_F(ShellServiceTest, AdmittedTargetsReachTheOpener) {
  const std::vector<std::string> targets = {
      "https://quillbrace.example/docs?x=1#y",
      "http://localhost:3000/",
      "mailto:support@quillbrace.example",
      "tel:12",
      kDataDir + "/working/Pump_Ctrl_B-4f6c",
      kDataDir + "\\working\\Main_Program-4f6c",
  };
  for (const auto& target : targets) {
    auto reply = open({{"path", target}});
    EXPECT_EQ(reply.kind, InvokeReply::Kind::json) << target << ": " << reply.error;
    EXPECT_TRUE(reply.json.is_null());
  }
  EXPECT_EQ(opened_, targets);
}

TEST_F(ShellServiceTest, RefusedTargetsNeverReachTheOpener) {
  const std::vector<std::string> targets = {
      "file:///etc/passwd", "HTTPS://quillbrace.example", "tel:1", "mailto:",
      "javascript:alert(1)", kDataDir, kDataDir + "/working", kDataDir + "/working/a/program.st",
      kDataDir + "/working/a.b", "/usr/bin/xterm",
  };
  for (const auto& target : targets) {
    auto reply = open({{"path", target}});
    EXPECT_EQ(reply.kind, InvokeReply::Kind::error) << target;
    EXPECT_EQ(reply.error, kRefusal) << target;
  }
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ShellServiceTest, ArgumentsAndOtherCommands) {
  EXPECT_EQ(open(Json::object()).error,
            "invalid args `path` for command `open`: command open missing required key path");
  EXPECT_EQ(open({{"path", "https://a.example"}, {"with", 3}}).error,
            "invalid args `with` for command `open`: invalid type: integer `3`, expected a string");
  EXPECT_TRUE(opened_.empty());
  for (const char* command : {"execute", "spawn", "kill", "stdin_write"})
    EXPECT_FALSE(test::call_service(*service_, command, {{"program", "sh"}}).has_value()) << command;
}

}  // namespace
}  // namespace qb::services
