/*
 * Tests the dialog service's `open` command against a folder picker that holds its completion
 * callback until the test answers for the user. The fixture points the fake app at `window_`, sets
 * the service up over a shared path scope and the fake picker, and `open` starts a call whose
 * reply future the tests inspect. Together they check that the chooser gets the window as parent
 * and the given title, that no reply comes before the user answers, that a chosen folder becomes
 * the answer and joins the scope, that cancelling answers null, and that invalid options are
 * refused before any chooser appears.
 */
#include <gtest/gtest.h>

#include "services/dialog_service.hpp"
#include "support/fake_app.hpp"

namespace qb::services {
namespace {

using framework::InvokeReply;

// Keeps the chooser "open" until the test answers for the user.
class FakePicker : public platform::FolderPicker {
 public:
  // Records the parent and title of each chooser and keeps `done` without calling it, so the call
  // stays unanswered until `answer` runs.
  void pick_folder(void* parent, const std::string& title, Done done) override {
    shown.push_back({parent, title});
    pending = std::move(done);
  }
  // Moves the callback out and clears `pending` before calling it, so `pending` is already empty
  // while the service handles the answer.
  void answer(std::optional<std::string> folder) {
    auto done = std::move(pending);
    pending = nullptr;
    done(std::move(folder));
  }

  std::vector<std::pair<void*, std::string>> shown;
  Done pending;
};

class DialogServiceTest : public ::testing::Test {
 protected:
  // The window pointer is the address of `window_`, so a test can check that the picker received
  // exactly that pointer as its parent; `setup` has to succeed before any call.
  DialogServiceTest() {
    app_.window = &window_;
    EXPECT_TRUE(service_->setup(app_).ok());
  }

  // A null `options` leaves the key out of the arguments entirely; the refusal cases show that
  // this gives the same error as `directory` being absent.
  test::PendingCall open(Json options) {
    Json args = Json::object();
    if (!options.is_null()) args["options"] = std::move(options);
    auto pending = test::start_call(*service_, "open", std::move(args));
    EXPECT_TRUE(pending.handled);
    return pending;
  }
  // A zero timeout only polls the future, so this never blocks a test waiting for an answer.
  static bool answered(test::PendingCall& call) {
    return call.reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  int window_ = 0;
  test::FakeApp app_;
  // Members are initialised in declaration order, so `scope_` and `picker_` already exist when
  // `service_` is built from them.
  std::shared_ptr<framework::PathScope> scope_ = std::make_shared<framework::PathScope>();
  std::shared_ptr<FakePicker> picker_ = std::make_shared<FakePicker>();
  framework::ServicePtr service_ = make_dialog_service(scope_, picker_);
};

const Json kProjectFolder = {{"directory", true}, {"title", "Select Project Folder"}};

TEST_F(DialogServiceTest, ChosenFolderIsAnsweredAndJoinsTheFsScope) {
  auto call = open(kProjectFolder);
  ASSERT_EQ(picker_->shown.size(), 1u);
  EXPECT_EQ(picker_->shown[0].first, &window_) << "the chooser is not owned by the window";
  EXPECT_EQ(picker_->shown[0].second, "Select Project Folder");
  EXPECT_FALSE(answered(call)) << "answered before the user closed the chooser";
  EXPECT_FALSE(scope_->is_allowed("/projects/line 4/main.st"));

  picker_->answer("/projects/line 4");
  auto reply = test::await_reply(call);
  ASSERT_EQ(reply.kind, InvokeReply::Kind::json) << reply.error;
  EXPECT_EQ(reply.json, "/projects/line 4");
  // The grant covers the chosen folder and every path below it, but not a sibling folder.
  EXPECT_TRUE(scope_->is_allowed("/projects/line 4"));
  EXPECT_TRUE(scope_->is_allowed("/projects/line 4/sub/main.st"));
  EXPECT_FALSE(scope_->is_allowed("/projects/line 5"));
}

TEST_F(DialogServiceTest, CancelAnswersNullAndGrantsNothing) {
  auto call = open(kProjectFolder);
  picker_->answer(std::nullopt);
  auto reply = test::await_reply(call);
  ASSERT_EQ(reply.kind, InvokeReply::Kind::json) << reply.error;
  EXPECT_TRUE(reply.json.is_null());
  EXPECT_FALSE(scope_->is_allowed("/"));
}

// Every invalid option set is answered with the prefixed reason and no chooser is shown; the other
// dialog command names are not handled at all, so `call_service` gives no value.
TEST_F(DialogServiceTest, OnlyASingleFolderChoiceIsOffered) {
  const std::string prefix = "invalid args `options` for command `open`: ";
  struct Case {
    Json options;
    std::string reason;
  } cases[] = {
      {nullptr, "only a folder can be chosen: `directory` must be true"},
      {{{"title", "Pick"}}, "only a folder can be chosen: `directory` must be true"},
      {{{"directory", false}}, "only a folder can be chosen: `directory` must be true"},
      {{{"directory", true}, {"multiple", true}}, "only one folder can be chosen: `multiple` must be false"},
      {{{"directory", true}, {"title", 5}}, "`title` must be a string"},
      {"folder", "invalid type: expected an object"},
  };
  for (auto& c : cases) {
    auto call = open(c.options);
    auto reply = test::await_reply(call);
    EXPECT_EQ(reply.error, prefix + c.reason) << c.options.dump();
  }
  EXPECT_TRUE(picker_->shown.empty());
  for (const char* command : {"message", "confirm", "ask", "save"})
    EXPECT_FALSE(test::call_service(*service_, command, {{"message", "m"}}).has_value()) << command;
}

}  // namespace
}  // namespace qb::services
