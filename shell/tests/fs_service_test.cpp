/*
 * Exercises the file-system service through its commands: mkdir, read_dir, read_file,
 * read_text_file, exists and write_text_file. The FsServiceTest fixture points two base
 * directories of a fake app into a temporary folder, can install a runtime authority whose
 * variables resolve to the same folders, then builds the service with its own PathScope and runs
 * setup. Most commands are sent with JSON arguments through the inherited call helper, while
 * write_text_file takes its text as a raw body and its path and options as headers. Each test
 * checks either the kind and payload of the reply or the exact error text, and where it matters
 * that a refused call left the disk untouched.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <set>

#include "app/context/permission_set.hpp"
#include "platform/linux/reply_region.hpp"
#include "platform/shared_bytes.hpp"
#include "services/fs_service.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace qb::services {
namespace {

using framework::InvokeReply;
namespace fs = std::filesystem;

// Copies the characters of text byte for byte into a raw invoke body; multi-byte UTF-8 stays as
// its separate bytes.
qb::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
// Inverse of bytes_of, so replies can be compared with plain strings, embedded NUL bytes included.
std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

class FsServiceTest : public ::testing::Test, protected test::ServiceCalls {
 protected:
  // Passing false leaves the service's own PathScope as the only thing that admits paths, which
  // FsOwnScopeTest relies on; the directories are filled in before setup because setup receives
  // app_.
  explicit FsServiceTest(bool with_permission_set = true) {
    app_.directories[framework::BaseDirectory::app_data] = data_dir_;
    app_.directories[framework::BaseDirectory::home] = temp_.path().string();
    if (with_permission_set) {
      // The resolver answers the two variables with the same folders registered as base
      // directories, so the authority's paths and the service's paths agree; any other variable
      // has no value.
      app_.use_authority(context::build_runtime_authority(
          [this](std::string_view variable) -> std::optional<std::string> {
            if (variable == "APPDATA") return data_dir_;
            if (variable == "HOME") return temp_.path().string();
            return std::nullopt;
          }));
    }
    // own_scope_ is shared with the service, so a folder added to it after setup is seen by later
    // calls, as OwnScopeAdmitsPickedFoldersOnly shows.
    service_ = make_fs_service(own_scope_);
    EXPECT_TRUE(service_->setup(app_).ok());
  }

  // Sends text as the raw body with path and options in headers; if the service does not handle
  // the command, a failed reply is returned so callers get an error text to compare instead of an
  // empty optional.
  InvokeReply write(std::map<std::string, std::string> headers, std::string_view text) {
    auto reply = test::call_service_raw(*service_, "write_text_file", bytes_of(text), std::move(headers));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(InvokeReply::fail("not handled"));
  }
  // Returns the error text, and records a failure labelled "succeeded" when the reply was not an
  // error.
  static std::string failure(const InvokeReply& reply) {
    EXPECT_EQ(reply.kind, InvokeReply::Kind::error) << "succeeded";
    return reply.error;
  }
  // Returns the JSON payload, and records a failure carrying the error text when the reply was not
  // JSON.
  static Json ok(const InvokeReply& reply) {
    EXPECT_EQ(reply.kind, InvokeReply::Kind::json) << reply.error;
    return reply.json;
  }

  test::TempDir temp_;
  // temp_ must stay declared above this member: members are built in declaration order, and this
  // initialiser already uses temp_.
  std::string data_dir_ = temp_ / "data/com.quillbrace.desktop";
  std::shared_ptr<framework::PathScope> own_scope_ = std::make_shared<framework::PathScope>();
  test::FakeApp app_;
};

// With this base directory, relative paths resolve under data_dir_, as the expected paths in the
// tests below show.
const Json kInData = {{"baseDir", 14}};

TEST_F(FsServiceTest, WorkingFolderRoundTrip) {
  Json recursive = {{"baseDir", 14}, {"recursive", true}};
  // A successful mkdir answers JSON null; the second call passes only because recursive also
  // accepts a folder that already exists.
  EXPECT_TRUE(ok(call("mkdir", {{"path", "working/Pump_Ctrl_B-ID"}, {"options", recursive}})).is_null());
  EXPECT_TRUE(fs::is_directory(data_dir_ + "/working/Pump_Ctrl_B-ID"));
  ok(call("mkdir", {{"path", "working/Pump_Ctrl_B-ID"}, {"options", recursive}}));  // exists: fine

  // The path header is percent-decoded, so %2F and %2E turn it into
  // working/Pump_Ctrl_B-ID/program.st, the file read back below; the options header holds JSON
  // text.
  const std::map<std::string, std::string> headers = {
      {"path", "working%2FPump_Ctrl_B-ID/program%2Est"}, {"options", R"({"baseDir":14})"}};
  ok(write(headers, "// a longer first version\nPROGRAM Main\n"));
  // The second text is shorter than the first, so the exact content read back shows the file was
  // truncated and not overwritten in place, and that the non-ASCII bytes arrive unchanged.
  ok(write(headers, "// Zähler — v2\n"));
  EXPECT_EQ(test::read_text(data_dir_ + "/working/Pump_Ctrl_B-ID/program.st"), "// Zähler — v2\n");

  auto read = call("read_text_file", {{"path", "working/Pump_Ctrl_B-ID/program.st"}, {"options", kInData}});
  ASSERT_EQ(read.kind, InvokeReply::Kind::raw) << read.error;
  EXPECT_EQ(text_of(read.raw), "// Zähler — v2\n");

  // Without options the path is used as an absolute path.
  auto absolute = call("read_file", {{"path", data_dir_ + "/working/Pump_Ctrl_B-ID/program.st"}});
  ASSERT_EQ(absolute.kind, InvokeReply::Kind::raw) << absolute.error;
  EXPECT_EQ(text_of(absolute.raw), "// Zähler — v2\n");

  // exists answers a JSON boolean for a present folder and for a missing one alike, instead of
  // failing.
  EXPECT_EQ(ok(call("exists", {{"path", "working/Pump_Ctrl_B-ID"}, {"options", kInData}})), Json(true));
  EXPECT_EQ(ok(call("exists", {{"path", "working/none"}, {"options", kInData}})), Json(false));
}

// Checks that every entry carries its name and three flags, and that symbolic links are reported
// as links only, not as the kind of their target.
TEST_F(FsServiceTest, ReadDirGivesEachEntryItsKind) {
  const std::string folder = temp_ / "project";
  test::write_text(folder + "/main.st", "x");
  fs::create_directories(folder + "/lib");
  fs::create_directory_symlink(folder + "/lib", folder + "/lib-link");
  fs::create_symlink(folder + "/main.st", folder + "/main-link");
  fs::create_directories(folder + "/empty");

  auto listed = ok(call("read_dir", {{"path", folder}}));
  std::map<std::string, Json> by_name;
  // Entries are keyed by name because the listing order is not checked.
  for (const auto& entry : listed) by_name[entry["name"]] = entry;
  auto kind = [](bool dir, bool file, bool link) {
    return Json{{"isDirectory", dir}, {"isFile", file}, {"isSymlink", link}};
  };
  auto without_name = [](Json entry) {
    entry.erase("name");
    return entry;
  };
  // Five entries are main.st, lib, lib-link, main-link and empty; the empty folder is only
  // counted.
  ASSERT_EQ(by_name.size(), 5u) << listed.dump();
  EXPECT_EQ(without_name(by_name["main.st"]), kind(false, true, false));
  EXPECT_EQ(without_name(by_name["lib"]), kind(true, false, false));
  EXPECT_EQ(without_name(by_name["lib-link"]), kind(false, false, true));
  EXPECT_EQ(without_name(by_name["main-link"]), kind(false, false, true));

  // An empty folder lists as an empty array, not null, and a missing one fails with the path and
  // the system error text and number.
  EXPECT_EQ(ok(call("read_dir", {{"path", folder + "/empty"}})), Json::array());
  EXPECT_EQ(failure(call("read_dir", {{"path", folder + "/missing"}})),
            "failed to read directory at path: " + folder +
                "/missing with error: No such file or directory (os error 2)");
}

// Each failure names the resolved absolute path, not the path as given, followed by the system's
// error text and number.
TEST_F(FsServiceTest, OperationFailuresCarryPathAndSystemError) {
  const std::string data = data_dir_;
  fs::create_directories(data + "/folder");
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  } cases[] = {
      {"mkdir", {{"path", "folder"}, {"options", kInData}},
       "failed to create directory at path: " + data + "/folder with error: File exists (os error 17)"},
      {"mkdir", {{"path", "a/b"}, {"options", kInData}},
       "failed to create directory at path: " + data + "/a/b with error: No such file or directory (os error 2)"},
      {"read_text_file", {{"path", "missing.st"}, {"options", kInData}},
       "failed to open file at path: " + data + "/missing.st with error: No such file or directory (os error 2)"},
      {"read_file", {{"path", data + "/folder"}},
       "failed to read file as text at path: " + data + "/folder with error: Is a directory (os error 21)"},
  };
  // The second mkdir case fails because without recursive the missing parent a is not created.
  for (const auto& c : cases) EXPECT_EQ(failure(call(c.command, c.args)), c.expected) << c.command;

  // A write into missing folders fails while opening and creates none of them.
  EXPECT_EQ(failure(write({{"path", "no/such/folder/x.st"}, {"options", R"({"baseDir":14})"}}, "x")),
            "failed to open file at path: " + data +
                "/no/such/folder/x.st with error: No such file or directory (os error 2)");
  // /dev/full opens but every write fails with no space left, so the error names the write step
  // and not the open.
  EXPECT_EQ(failure(write({{"path", "/dev/full"}}, "x")),
            "failed to write bytes to file at path: /dev/full with error: No space left on device (os error 28)");
}

// Small files are read into memory, larger ones go on into the reply region after their first
// bytes, and those too large for it into a memory file of their own.
TEST_F(FsServiceTest, ReadsEveryByteOnEitherSideOfTheSmallSize) {
  // These two sizes decide where the reply's bytes live, so the sizes tried sit just below, on and
  // just above each of them, plus zero.
  const std::size_t small = platform::kSmallBytes;
  const std::size_t largest = platform::ReplyRegion::kLargestPiece;
  for (std::size_t size : {std::size_t{0}, small - 1, small, small + 1, 3 * small + 7, std::size_t{1} << 20,
                           largest - 1, largest, largest + 5}) {
    std::string content(size, '\0');
    // The byte at i depends on both i and size, so a copy that is shifted or that comes from
    // another file's buffer mismatches; for size 5 the first bytes are 5, 136 and 11.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + size) & 255);
    const std::string path = temp_ / ("file-" + std::to_string(size));
    test::write_text(path, content);
    for (std::string command : {"read_file", "read_text_file"}) {
      auto reply = call(command, {{"path", path}});
      ASSERT_EQ(reply.kind, InvokeReply::Kind::raw) << reply.error;
      EXPECT_EQ(reply.raw.size(), size) << command;
      EXPECT_TRUE(text_of(reply.raw) == content) << command << " " << size;
      // Only sizes from small up to below largest come back as a slice of the reply region, and
      // only largest and above as a memory file; size 0 and small - 1 use neither.
      EXPECT_EQ(reply.raw.region_slice().has_value(), size >= small && size < largest) << command << " " << size;
      EXPECT_EQ(reply.raw.memory_file() >= 0, size >= largest) << command << " " << size;
    }
  }
}

// A named pipe without a writer blocked the read in open for ever; a device can have no end.
TEST_F(FsServiceTest, ReadsRefuseWhatIsNotARegularFileWithoutBlocking) {
  const std::string folder = temp_ / "special";
  fs::create_directories(folder);
  // A named pipe with no writer: opening it for reading with a plain blocking open would wait
  // until a writer appears.
  ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
  fs::create_symlink(folder + "/pipe", folder + "/pipe-link");
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = folder + "/socket";
  // sun_path has a fixed size, so the socket path's length is checked before strcpy copies it
  // together with its terminating NUL.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  test::write_text(folder + "/plain.st", "PROGRAM Main");
  // The link to a regular file must be followed and read as usual; only the link to the pipe must
  // be refused as a pipe.
  fs::create_symlink(folder + "/plain.st", folder + "/plain-link");

  struct Case {
    std::string path;
    std::string kind;  // empty: read as usual
  } cases[] = {
      {folder + "/pipe", "a named pipe"},
      {folder + "/pipe-link", "a named pipe"},
      {socket_path, "a socket"},
      {"/dev/null", "a character device"},
      {folder + "/plain-link", ""},
  };
  for (const auto& c : cases) {
    for (std::string command : {"read_file", "read_text_file"}) {
      auto pending = test::start_call(*service_, command, {{"path", c.path}});
      ASSERT_TRUE(pending.handled);
      // Ten seconds is the limit after which the call counts as blocked.
      if (pending.reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked reader go (a writer that closes at once), then fail.
        int writer = ::open((folder + "/pipe").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        pending.reply.wait();
        ADD_FAILURE() << command << " " << c.path << " blocked";
        // The reply of a blocked call is not examined; the loop moves on to the next command.
        continue;
      }
      auto reply = pending.reply.get();
      if (c.kind.empty()) {
        ASSERT_EQ(reply.kind, InvokeReply::Kind::raw) << reply.error;
        EXPECT_EQ(text_of(reply.raw), "PROGRAM Main");
      } else {
        // The refusal names the path as given, so a link is reported under its own name, with the
        // kind of file the link leads to.
        EXPECT_EQ(failure(reply), "failed to open file at path: " + c.path +
                                      " with error: not a regular file: it is " + c.kind)
            << command;
      }
    }
  }
  ::close(listening);
}

// call sends a JSON body, which this raw-body command refuses before reading any header; the other
// two cases fail on a missing path header and on an options header that is not JSON.
TEST_F(FsServiceTest, TextWriteNeedsRawBodyAndPathHeader) {
  EXPECT_EQ(failure(call("write_text_file", {{"path", "x.st"}})), "unexpected invoke body");
  EXPECT_EQ(failure(write({{"options", R"({"baseDir":14})"}}, "x")), "missing file path");
  EXPECT_EQ(failure(write({{"path", "x.st"}, {"options", "{baseDir"}}, "x")),
            "invalid args `options` for command `write_text_file`: the `options` header is not JSON");
  // None of the three refused writes created the file.
  EXPECT_FALSE(fs::exists(data_dir_ + "/x.st"));
}

// Every case is sent to all five path commands, each of which must refuse it with the same reason.
TEST_F(FsServiceTest, UnsafePathsAreRefusedBeforeAnythingIsTouched) {
  const std::string traversal =
      "cannot traverse directory, rewrite the path without the use of `../`";
  const Json recursive = {{"baseDir", 14}, {"recursive", true}};
  // The NUL case is built with an explicit length of 8 so the embedded NUL stays in the string
  // instead of ending it.
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {"..", traversal},
      {"../outside", traversal},
      {"working/../../outside", traversal},
      {"working/..", traversal},
      {std::string("work\0ing", 8), "the path contains a NUL character"},
      {"bad\xff\xfename", "the path is not valid UTF-8"},
      {"over\xc0\xaflong", "the path is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    for (std::string command : {"mkdir", "read_dir", "read_file", "read_text_file", "exists"}) {
      EXPECT_EQ(failure(call(command, {{"path", c.path}, {"options", recursive}})),
                "invalid args `path` for command `" + command + "`: " + c.reason)
          << command << " " << c.path;
    }
  }
  // The header path is percent-decoded first, so encoded dots and bytes get the same checks.
  EXPECT_EQ(failure(write({{"path", "%2E%2E/outside.st"}, {"options", R"({"baseDir":14})"}}, "x")),
            "invalid args `path` for command `write_text_file`: " + traversal);
  // Percent-decoding can also yield a NUL or a byte that is not UTF-8, and these meet the same
  // checks as in JSON arguments.
  EXPECT_EQ(failure(write({{"path", "a%00b"}}, "x")),
            "invalid args `path` for command `write_text_file`: the path contains a NUL character");
  EXPECT_EQ(failure(write({{"path", "a%FFb"}}, "x")),
            "invalid args `path` for command `write_text_file`: the path is not valid UTF-8");
  // Nothing outside data_dir_ was created by any of the refused calls.
  EXPECT_FALSE(fs::exists(temp_ / "data/outside")) << "a refused call touched the disk";
  EXPECT_FALSE(fs::exists(temp_ / "data/outside.st"));

  // Dots that are part of a name are no traversal.
  EXPECT_TRUE(ok(call("mkdir", {{"path", "a..b/..."}, {"options", recursive}})).is_null());
  EXPECT_TRUE(fs::is_directory(data_dir_ + "/a..b/..."));
}

// Argument errors carry the prefix naming the argument and the command; base directory 7 parses
// but has no folder here, so its failure comes after argument checks and has no such prefix.
TEST_F(FsServiceTest, ArgumentFailures) {
  EXPECT_EQ(failure(call("mkdir", Json::object())),
            "invalid args `path` for command `mkdir`: command mkdir missing required key path");
  EXPECT_EQ(failure(call("read_dir", {{"path", 3}})),
            "invalid args `path` for command `read_dir`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(failure(call("read_dir", {{"path", "x"}, {"options", {{"baseDir", 99}}}})),
            "invalid args `options` for command `read_dir`: unknown base directory 99");
  EXPECT_EQ(failure(call("read_dir", {{"path", "x"}, {"options", {{"baseDir", "AppData"}}}})),
            "invalid args `options` for command `read_dir`: `baseDir` must be a base directory number");
  EXPECT_EQ(failure(call("read_dir", {{"path", "x"}, {"options", {{"baseDir", 7}}}})),
            "base directory 7 is unknown on this system");
  // An unknown command is not handled at all, so no reply is produced.
  EXPECT_FALSE(test::call_service(*service_, "remove", {{"path", "x"}}).has_value());
}

// Without the permission set's "**" the service's own scope alone decides: it admits what the
// folder picker added, and nothing else.
class FsOwnScopeTest : public FsServiceTest {
 protected:
  // Builds the fixture without the permission set.
  FsOwnScopeTest() : FsServiceTest(false) {}
};

// Before add_directory the folder is refused; afterwards the folder and what lies beneath it are
// admitted, while its parent and data_dir_ stay refused.
TEST_F(FsOwnScopeTest, OwnScopeAdmitsPickedFoldersOnly) {
  const std::string picked = temp_ / "picked";
  test::write_text(picked + "/sub/a.st", "a");
  EXPECT_EQ(failure(call("read_dir", {{"path", picked}})), "forbidden path: " + picked);

  own_scope_->add_directory(picked);
  EXPECT_EQ(ok(call("read_dir", {{"path", picked}})).size(), 1u);
  auto file = call("read_file", {{"path", picked + "/sub/a.st"}});
  EXPECT_EQ(file.kind, InvokeReply::Kind::raw) << file.error;
  EXPECT_EQ(failure(call("read_dir", {{"path", temp_.path().string()}})),
            "forbidden path: " + temp_.path().string());
  EXPECT_EQ(failure(call("mkdir", {{"path", "w"}, {"options", {{"baseDir", 14}, {"recursive", true}}}})),
            "forbidden path: " + data_dir_ + "/w");
  // The refused mkdir created nothing, though recursive was set.
  EXPECT_FALSE(fs::exists(data_dir_ + "/w"));
}

}  // namespace
}  // namespace qb::services
