/*
 * Tests for the store service, which turns a JSON object file under the application data folder
 * into a resource id, reads and changes its keys, and writes it back as indented JSON. Each change
 * sends an event and restarts an automatic save timer. Explicit saves and exit write at once.
 * Timer saves run on the worker. In the fixture, a ManualTimer stands in for the timer, so nothing
 * is saved until a test fires a timer, and drain_workers waits until that write has finished.
 * Paths outside the data folder, wrong arguments and unknown ids are refused with fixed texts.
 * Failures of background saves go to stderr once per file, and leftover temporary files are
 * removed at setup.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "services/store.hpp"
#include "services/store_service.hpp"
#include "support/fake_app.hpp"
#include "support/manual_timer.hpp"
#include "support/temp_dir.hpp"

namespace qb::services {
namespace {

using framework::InvokeReply;
using test::read_text;
using test::write_text;

// ok and failure come from test::ServiceCalls; the tests use ok where a command must succeed and
// read its JSON, and failure where they compare the error text.
class StoreServiceTest : public ::testing::Test, protected test::ServiceCalls {
 protected:
  // app_data points at data_dir_, which does not exist yet, so tests can check whether a save
  // created it; the 100 ms delay is the default that the timer tests expect.
  StoreServiceTest() : app_(1) {
    app_.directories[framework::BaseDirectory::app_data] = data_dir_.string();
    service_ = make_store_service(StoreServiceOptions{timer_, std::chrono::milliseconds(100)});
    EXPECT_TRUE(service_->setup(app_).ok());
  }

  // The load reply is the store's resource id as an unsigned 64-bit number.
  std::uint64_t load(const std::string& path) { return ok("load", {{"path", path}}).get<std::uint64_t>(); }

  // Tasks run one at a time in order on the single worker: once this one ran, every task
  // spawned before it has finished.
  void drain_workers() {
    std::promise<void> done;
    // Waiting before returning keeps the promise, captured by reference, alive until the task has
    // run.
    app_.runtime().spawn([&] { done.set_value(); });
    done.get_future().wait();
  }

  test::TempDir temp_;
  // Members are built in declaration order, so temp_ exists before this path is made from it.
  std::filesystem::path data_dir_ = temp_.path() / "data" / "com.quillbrace.desktop";
  // The same timer is held by the service and by the tests, which list its live timers, read their
  // delays and fire them by hand.
  std::shared_ptr<test::ManualTimer> timer_ = std::make_shared<test::ManualTimer>();
  test::FakeApp app_;
};

// A get replies with a pair: the value, and whether the key exists; an absent key gives [null,
// false].
TEST_F(StoreServiceTest, MissingFileLoadsEmptyAndFirstSaveCreatesFolderAndFile) {
  auto rid = load("auth.json");
  EXPECT_FALSE(std::filesystem::exists(data_dir_)) << "nothing is written at load";
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "token"}}), Json::array({nullptr, false}));

  EXPECT_TRUE(ok("save", {{"rid", rid}}).is_null());
  // Saving an empty store still creates the folder and writes "{}".
  EXPECT_EQ(read_text(data_dir_ / "auth.json"), "{}");

  ok("set", {{"rid", rid}, {"key", "apiBaseUrl"}, {"value", "https://a.example"}});
  ok("save", {{"rid", rid}});
  // Two spaces per level, and no newline after the closing brace.
  EXPECT_EQ(read_text(data_dir_ / "auth.json"), "{\n  \"apiBaseUrl\": \"https://a.example\"\n}");
}

// Ids follow the resolved file: "./sub/../auth.json" is the same file and gets the same id.
// get_store only looks up an id and gives null for a file that was never loaded.
TEST_F(StoreServiceTest, OneStorePerResolvedFile) {
  auto first = load("auth.json");
  EXPECT_EQ(load("auth.json"), first);
  EXPECT_EQ(load("./sub/../auth.json"), first);
  EXPECT_NE(load("drafts.json"), first);
  EXPECT_EQ(ok("get_store", {{"path", "auth.json"}}), Json(first));
  EXPECT_TRUE(ok("get_store", {{"path", "other.json"}}).is_null());
}

// outside.json sits one level above data_dir_, beside it in temp/data; the error quotes the
// resolved path, whichever way it was spelt.
TEST_F(StoreServiceTest, PathsOutsideTheDataDirectoryAreRefused) {
  const std::string outside = (temp_.path() / "data" / "outside.json").string();
  const std::string suffix = " (store files stay inside the application data directory)";
  EXPECT_EQ(failure("load", {{"path", "../outside.json"}}), "forbidden path: " + outside + suffix);
  EXPECT_EQ(failure("load", {{"path", "sub/../../outside.json"}}), "forbidden path: " + outside + suffix);
  EXPECT_EQ(failure("load", {{"path", outside}}), "forbidden path: " + outside + suffix);
  EXPECT_EQ(failure("load", {{"path", "/etc/quillbrace.json"}}),
            "forbidden path: /etc/quillbrace.json" + suffix);
  EXPECT_EQ(failure("get_store", {{"path", "../outside.json"}}), "forbidden path: " + outside + suffix);
  // A refused load or get_store creates nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(outside));
  // Inside the folder, dot segments are fine.
  auto rid = load("sub/../drafts..json");
  ok("save", {{"rid", rid}});
  EXPECT_TRUE(std::filesystem::exists(data_dir_ / "drafts..json"));
}

// Once a store is open, loading it again returns the same id and keeps its memory; an outside
// write after the first load is not read.
TEST_F(StoreServiceTest, SecondLoadKeepsUnsavedMemoryAndDoesNotReread) {
  auto rid = load("drafts.json");
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  write_text(data_dir_ / "drafts.json", R"({"other": true})");
  EXPECT_EQ(load("drafts.json"), rid);
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "k"}}), Json::array({1, true}));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "other"}}), Json::array({nullptr, false}));
}

TEST_F(StoreServiceTest, FileThatIsNoObjectLoadsEmptyAndNextSaveReplacesIt) {
  // The cases are an array, text that is not JSON, an empty file, a string, a cut-off object,
  // invalid UTF-8 bytes, and null; none of them is a JSON object.
  const std::vector<std::string> contents = {"[1, 2]", "not json", "", "\"text\"", "{\"a\": 1",
                                             "\xff\xfe{}", "null"};
  int n = 0;
  for (const auto& content : contents) {
    std::string name = "bad" + std::to_string(n++) + ".json";
    write_text(data_dir_ / name, content);
    auto rid = load(name);
    EXPECT_EQ(ok("length", {{"rid", rid}}), Json(0)) << content;
    EXPECT_EQ(read_text(data_dir_ / name), content) << "load wrote the file";
    ok("save", {{"rid", rid}});
    EXPECT_EQ(read_text(data_dir_ / name), "{}") << content;
  }
}

TEST_F(StoreServiceTest, ValueAtTheNestingLimitSavesToAModestFile) {
  // The deepest value the bridge lets through (the argument object takes one level).
  Json value = 1;
  // The loop wraps 1 in kMaxJsonDepth − 1 arrays; with a limit of 4, for example, the value would
  // be [[[1]]], and the argument object adds the last level.
  for (int level = 1; level < kMaxJsonDepth; ++level) value = Json::array({std::move(value)});
  auto rid = load("deep.json");
  ok("set", {{"rid", rid}, {"key", "deep"}, {"value", value}});
  ok("save", {{"rid", rid}});
  // Two blanks per level on the way in and out: about 2·d² bytes.
  EXPECT_LT(std::filesystem::file_size(data_dir_ / "deep.json"), 300u * 1024);
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "deep"}}), Json::array({value, true}));
}

// One member nested 20000 deep empties the whole store, so even "keep" is lost.
TEST_F(StoreServiceTest, FileNestedPastTheLimitLoadsEmpty) {
  std::filesystem::create_directories(data_dir_);
  write_text(data_dir_ / "deep.json",
             R"({"keep": 1, "deep": )" + std::string(20000, '[') + std::string(20000, ']') + "}");
  auto rid = load("deep.json");
  EXPECT_EQ(ok("length", {{"rid", rid}}), Json(0));
}

TEST_F(StoreServiceTest, ExistingFileLoadsEveryMember) {
  write_text(data_dir_ / "auth.json",
             R"({"token": "abc", "user": {"id": 7, "roles": ["a", "b"]}, "n": null})");
  auto rid = load("auth.json");
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "user"}}),
            Json::array({Json{{"id", 7}, {"roles", {"a", "b"}}}, true}));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "n"}}), Json::array({nullptr, true}));
  // Keys come back sorted, and "n" with a null value counts as a key; entries follow that order,
  // so index 1 is "token".
  EXPECT_EQ(ok("keys", {{"rid", rid}}), Json::array({"n", "token", "user"}));
  EXPECT_EQ(ok("length", {{"rid", rid}}), Json(3));
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "token"}}), Json(true));
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "nope"}}), Json(false));
  EXPECT_EQ(ok("values", {{"rid", rid}}).size(), 3u);
  EXPECT_EQ(ok("entries", {{"rid", rid}})[1], Json::array({"token", "abc"}));
}

TEST_F(StoreServiceTest, FileFormatIsIndentedJsonWithoutFinalNewline) {
  auto rid = load("format.json");
  ok("set", {{"rid", rid},
             {"key", "draft"},
             {"value", {{"message", "fix \"quote\" \\ back\nline\ttab\x01 ü — 😀"},
                        {"empty", Json::object()},
                        {"list", Json::array()},
                        {"nested", {1, {{"b", false}}, nullptr, 2.5}}}}});
  ok("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  ok("save", {{"rid", rid}});
  EXPECT_EQ(read_text(data_dir_ / "format.json"),
            "{\n"
            "  \"a\": 1,\n"
            "  \"draft\": {\n"
            "    \"empty\": {},\n"
            "    \"list\": [],\n"
            "    \"message\": \"fix \\\"quote\\\" \\\\ back\\nline\\ttab\\u0001 ü — 😀\",\n"
            "    \"nested\": [\n"
            "      1,\n"
            "      {\n"
            "        \"b\": false\n"
            "      },\n"
            "      null,\n"
            "      2.5\n"
            "    ]\n"
            "  }\n"
            "}");
}

// Each wrong argument names the argument and the command; an unknown id gets its own text.
TEST_F(StoreServiceTest, ArgumentAndResourceFailures) {
  auto rid = load("auth.json");
  EXPECT_EQ(failure("set", {{"rid", rid}, {"key", "k"}}),
            "invalid args `value` for command `set`: command set missing required key value");
  EXPECT_EQ(failure("get", {{"rid", rid}}),
            "invalid args `key` for command `get`: command get missing required key key");
  EXPECT_EQ(failure("get", {{"rid", 99}, {"key", "k"}}), "The resource id 99 is invalid.");
  EXPECT_EQ(failure("save", {{"rid", 4242}}), "The resource id 4242 is invalid.");
  EXPECT_EQ(failure("get", {{"rid", "1"}, {"key", "k"}}),
            "invalid args `rid` for command `get`: invalid type: string \"1\", expected u64");
  EXPECT_EQ(failure("set", {{"rid", rid}, {"key", 5}, {"value", 1}}),
            "invalid args `key` for command `set`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(failure("load", Json::object()),
            "invalid args `path` for command `load`: command load missing required key path");
  EXPECT_EQ(failure("load", {{"path", std::string("a\0b", 3)}}),
            "invalid args `path` for command `load`: the path contains a NUL character");

  // A null value is still stored: the key exists.
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", nullptr}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "k"}}), Json::array({nullptr, true}));
  // An unknown command gets no reply at all, not a failure.
  EXPECT_FALSE(test::call_service(*service_, "unknown_command", {{"rid", rid}}).has_value());
}

// delete replies true only when the key was there.
TEST_F(StoreServiceTest, ChangesEmitEventsAndAbsentDeleteChangesNothing) {
  auto rid = load("drafts.json");
  const std::string path = (data_dir_ / "drafts.json").string();
  ok("set", {{"rid", rid}, {"key", "c1"}, {"value", {{"message", "m"}}}});
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "c1"}}), Json(true));
  auto timers_before = timer_->started();
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "c1"}}), Json(false));
  // A delete that removes nothing also sends no event, which is why there are exactly two events
  // below.
  EXPECT_EQ(timer_->started(), timers_before) << "an absent delete started an automatic save";

  auto events = app_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "store://change");
  EXPECT_EQ(events[0].second, (Json{{"path", path}, {"resourceId", rid}, {"key", "c1"},
                                    {"value", {{"message", "m"}}}, {"exists", true}}));
  EXPECT_EQ(events[1].second, (Json{{"path", path}, {"resourceId", rid}, {"key", "c1"},
                                    {"value", nullptr}, {"exists", false}}));

  ok("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  ok("set", {{"rid", rid}, {"key", "b"}, {"value", 2}});
  EXPECT_TRUE(ok("clear", {{"rid", rid}}).is_null());
  EXPECT_EQ(ok("length", {{"rid", rid}}), Json(0));
  // 2 events so far, plus the sets of a and b makes 4, plus one event for each key that clear
  // removes makes 6.
  EXPECT_EQ(app_.events().size(), 6u) << "clear tells of each key it removed";
}

// Each change cancels the pending timer and starts a new one, so the save happens 100 ms after the
// last change.
TEST_F(StoreServiceTest, AutomaticSaveRestartsOnEachChangeAndWritesOnFire) {
  auto rid = load("auth.json");
  ok("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  auto first = timer_->live();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(timer_->delay(first[0]), std::chrono::milliseconds(100));

  ok("set", {{"rid", rid}, {"key", "b"}, {"value", 2}});
  auto second = timer_->live();
  ASSERT_EQ(second.size(), 1u) << "the earlier timer was not cancelled";
  EXPECT_NE(second[0], first[0]);

  // The replaced timer firing late (it raced its cancellation) must not save.
  timer_->fire(first[0]);
  // Firing may hand the write to a worker; draining first ensures that any such write has finished
  // before the file is checked.
  drain_workers();
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "auth.json"));

  timer_->fire(second[0]);
  drain_workers();
  EXPECT_EQ(read_text(data_dir_ / "auth.json"), "{\n  \"a\": 1,\n  \"b\": 2\n}");
}

TEST_F(StoreServiceTest, ExplicitSaveCancelsPendingAutomaticSave) {
  auto rid = load("auth.json");
  ok("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  auto pending = timer_->live();
  ASSERT_EQ(pending.size(), 1u);
  // An explicit save writes at once and leaves no timer live.
  ok("save", {{"rid", rid}});
  EXPECT_TRUE(timer_->live().empty());

  // Someone else writes the file; a late fire of the cancelled timer must leave it alone.
  write_text(data_dir_ / "auth.json", "outside");
  timer_->fire(pending[0]);
  drain_workers();
  EXPECT_EQ(read_text(data_dir_ / "auth.json"), "outside");
}

// on_exit writes synchronously: the files are read right after it, with no draining.
TEST_F(StoreServiceTest, ExitSavesEveryOpenStoreWithUnsavedChanges) {
  auto auth = load("auth.json");
  auto drafts = load("drafts.json");
  ok("set", {{"rid", auth}, {"key", "token"}, {"value", "t"}});
  ok("set", {{"rid", drafts}, {"key", "c"}, {"value", "d"}});
  service_->on_exit();
  EXPECT_EQ(read_text(data_dir_ / "auth.json"), "{\n  \"token\": \"t\"\n}");
  EXPECT_EQ(read_text(data_dir_ / "drafts.json"), "{\n  \"c\": \"d\"\n}");
}

// The hard link keeps showing the old contents, so the save wrote a new file and moved it over the
// old name.
TEST_F(StoreServiceTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  write_text(data_dir_ / "auth.json", R"({"old": true})");
  // A second name for the old file: writing in place would change what it shows.
  std::filesystem::create_hard_link(data_dir_ / "auth.json", temp_.path() / "old-link");
  auto rid = load("auth.json");
  ok("set", {{"rid", rid}, {"key", "new"}, {"value", true}});
  ok("save", {{"rid", rid}});

  EXPECT_EQ(read_text(temp_.path() / "old-link"), R"({"old": true})");
  EXPECT_EQ(read_text(data_dir_ / "auth.json"), "{\n  \"new\": true,\n  \"old\": true\n}");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir_))
    names.push_back(entry.path().filename().string());
  // Only the store file is left; the temporary file used for the write is gone.
  EXPECT_EQ(names, std::vector<std::string>{"auth.json"});
}

TEST_F(StoreServiceTest, FailedSaveReportsSystemErrorAndKeepsMemory) {
  // The data directory's parent is a file, so the folder cannot be made.
  write_text(temp_.path() / "data", "in the way");
  auto rid = load("auth.json");
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", "v"}});
  // Making the data folder under a regular file fails with ENOTDIR, reported as the system text
  // with its error number.
  EXPECT_EQ(failure("save", {{"rid", rid}}), "Not a directory (os error 20)");

  std::filesystem::remove(temp_.path() / "data");
  // The change survived the failure in memory, and the next save creates the folder and writes it.
  ok("save", {{"rid", rid}});
  EXPECT_EQ(read_text(data_dir_ / "auth.json"), "{\n  \"k\": \"v\"\n}");
}

TEST_F(StoreServiceTest, BackgroundSaveFailuresAreToldOncePerFileUntilOneSucceeds) {
  const std::string blocked = "Not a directory (os error 20)";
  auto line = [&](const char* file) { return "could not save " + (data_dir_ / file).string() + ": " + blocked + "\n"; };
  auto block = [&] {
    std::filesystem::remove_all(temp_.path() / "data");
    write_text(temp_.path() / "data", "in the way");  // the data folder cannot be made
  };
  // Sets k, fires every live timer, and waits for the worker, so each call is one background save
  // attempt.
  auto autosave = [&](std::uint64_t rid, int value) {
    ok("set", {{"rid", rid}, {"key", "k"}, {"value", value}});
    for (auto id : timer_->live()) timer_->fire(id);
    drain_workers();
  };
  block();
  auto auth = load("auth.json");
  auto drafts = load("drafts.json");

  ::testing::internal::CaptureStderr();
  autosave(auth, 1);
  autosave(auth, 2);
  // Two failed autosaves of auth.json print a single line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line("auth.json")) << "once, not for every save";

  // The page's own save fails with the text, as before, and tells nobody else.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(failure("save", {{"rid", auth}}), blocked);
  autosave(drafts, 1);
  // Of this output, only drafts' first failure is printed; auth.json was already told, and exit's
  // retries add nothing.
  service_->on_exit();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line("drafts.json")) << "each file once";

  // A save that succeeds ends the silence: the next failure of that file is told again.
  std::filesystem::remove(temp_.path() / "data");
  ::testing::internal::CaptureStderr();
  // This save succeeds, so auth.json's next failure is printed again, while drafts.json, which
  // never succeeded, stays silent.
  autosave(auth, 3);
  EXPECT_EQ(read_text(data_dir_ / "auth.json"), "{\n  \"k\": 3\n}");
  block();
  autosave(auth, 4);
  autosave(drafts, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line("auth.json"));
}

// A leftover file is named "." + file name + "." + process id + "." + count + ".tmp"; it is
// removed only when it matches that exact shape, its process has ended, and it is a regular file
// directly in the data folder.
TEST_F(StoreServiceTest, StartRemovesTheTemporaryFilesOfEndedRuns) {
  const std::string ended = std::to_string(test::ended_process_id());
  // The test's parent process is running, so its files must stay.
  const std::string running = std::to_string(::getppid());
  const std::vector<std::string> removed = {
      ".drafts.json." + ended + ".0.tmp",
      ".auth.json." + ended + ".17.tmp",
      "..cookies." + ended + ".3.tmp",
  };
  const std::vector<std::string> kept = {
      ".drafts.json." + running + ".0.tmp",                 // its process still runs
      ".drafts.json." + std::to_string(::getpid()) + ".1.tmp",
      ".drafts.json." + ended + ".tmp",                      // no count
      ".drafts.json.x" + ended + ".0.tmp",
      ".drafts.json." + ended + ".0.tmp.bak",
      "drafts.json." + ended + ".0.tmp",                     // not hidden
      "." + ended + ".0.tmp",                                // no file name
      ".drafts.json.0." + ended + ".tmp.",
      "drafts.json",
  };
  for (const auto& name : removed) write_text(data_dir_ / name, "partial");
  for (const auto& name : kept) write_text(data_dir_ / name, "keep");
  // Files in subfolders are not searched.
  write_text(data_dir_ / "working" / (".program.st." + ended + ".0.tmp"), "below the folder");
  // A folder and a symlink with a removable name are kept, since neither is a regular file.
  std::filesystem::create_directory(data_dir_ / (".folder." + ended + ".0.tmp"));
  std::filesystem::create_symlink(data_dir_ / "drafts.json", data_dir_ / (".link." + ended + ".0.tmp"));

  // A second service on the same app; its setup is what removes the files.
  auto started = make_store_service(StoreServiceOptions{timer_, std::chrono::milliseconds(100)});
  ASSERT_TRUE(started->setup(app_).ok());

  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir_)) left.insert(entry.path().filename().string());
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({"working", ".folder." + ended + ".0.tmp", ".link." + ended + ".0.tmp"});
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(std::filesystem::exists(data_dir_ / "working" / (".program.st." + ended + ".0.tmp")));
}

// Taking the store out of the resource table and closing it writes the pending change and makes
// the old id unknown.
TEST_F(StoreServiceTest, ClosedStoreReopensFromItsFile) {
  auto rid = load("auth.json");
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  // The pending change is written when the store closes, so the next load finds it.
  auto closed = app_.resources().take<Store>(rid);
  ASSERT_TRUE(closed.ok());
  (*closed)->close();
  EXPECT_EQ(failure("get", {{"rid", rid}, {"key", "k"}}),
            "The resource id " + std::to_string(rid) + " is invalid.");
  auto again = load("auth.json");
  // The reload gets a new id and reads the change back from the file.
  EXPECT_NE(again, rid);
  EXPECT_EQ(ok("get", {{"rid", again}, {"key", "k"}}), Json::array({1, true}));
}

// autoSave false turns the timer off, a number sets the delay in milliseconds, and any other type
// is refused.
TEST_F(StoreServiceTest, AutoSaveOptionTurnsTheTimerOffOrChangesItsDelay) {
  auto off = ok("load", {{"path", "off.json"}, {"options", {{"autoSave", false}}}}).get<std::uint64_t>();
  ok("set", {{"rid", off}, {"key", "k"}, {"value", 1}});
  EXPECT_TRUE(timer_->live().empty());

  auto slow = ok("load", {{"path", "slow.json"}, {"options", {{"autoSave", 500}}}}).get<std::uint64_t>();
  ok("set", {{"rid", slow}, {"key", "k"}, {"value", 1}});
  ASSERT_EQ(timer_->live().size(), 1u);
  EXPECT_EQ(timer_->delay(timer_->live()[0]), std::chrono::milliseconds(500));

  EXPECT_EQ(failure("load", {{"path", "x.json"}, {"options", {{"autoSave", "soon"}}}}),
            "invalid args `options` for command `load`: `autoSave` must be a boolean or a delay in "
            "milliseconds");
}

// The service's own timer on a real main loop: the change reaches the file without a save.
TEST(StoreServiceMainLoopTest, AutomaticSaveFiresOnTheMainLoop) {
  test::TempDir temp;
  test::FakeApp app;
  app.directories[framework::BaseDirectory::app_data] = temp.path().string();
  // No options: the default timer, which runs on the GLib main loop.
  auto service = make_store_service();
  ASSERT_TRUE(service->setup(app).ok());
  auto rid = test::call_service(*service, "load", {{"path", "auth.json"}})->json;
  ASSERT_EQ(test::call_service(*service, "set", {{"rid", rid}, {"key", "k"}, {"value", "v"}})->kind,
            InvokeReply::Kind::json);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto file = temp.path() / "auth.json";
  struct Watch {
    GMainLoop* loop;
    std::filesystem::path file;
    int polls = 0;
  } watch{loop, file};
  // Poll for the file; give up after a long while so a broken timer fails instead of hanging.
  g_timeout_add(10, [](gpointer data) -> gboolean {
    auto* w = static_cast<Watch*>(data);
    if (std::filesystem::exists(w->file) || ++w->polls > 3000) {
      g_main_loop_quit(w->loop);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, &watch);
  g_main_loop_run(loop);
  // The source has already been removed when it returned G_SOURCE_REMOVE, so watch on the stack is
  // not used after this.
  g_main_loop_unref(loop);
  // The write runs on a worker; the rename makes the file appear whole.
  EXPECT_EQ(read_text(file), "{\n  \"k\": \"v\"\n}");
}

}  // namespace
}  // namespace qb::services
