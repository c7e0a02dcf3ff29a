// One run per data folder: the name a run is known by in the desktop session, and the lock
// that keeps a second run off the folder's files.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

// The test process's environment, passed unchanged to the child spawned in the inheritance test.
extern char** environ;

namespace qb::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The application identifier every instance name is built from; the path test also uses this
// string as the data folder's own name.
constexpr std::string_view kIdentifier = "com.quillbrace.desktop";

// 71 folders in all, seven odd ones plus 64 numbered ones; each name must pass both GLib's
// application-id check and the D-Bus name check.
TEST(InstanceName, EveryFolderGetsAValidNameOfItsOwn) {
  test::TempDir root;
  // Enough folders that some digests begin with a digit, which no element of a bus name may.
  std::vector<std::string> folders = {"plain", "with blank", "Zähler Linie 4", ".hidden", "-dash",
                                      "Plain", std::string(200, 'x')};
  for (int i = 0; i < 64; ++i) folders.push_back("home-" + std::to_string(i));
  std::set<std::string> names;
  for (const auto& folder : folders) {
    fs::create_directories(root.path() / folder);
    auto name = instance_name(kIdentifier, root / folder);
    ASSERT_TRUE(name.ok()) << folder << ": " << name.error();
    EXPECT_TRUE(g_application_id_is_valid(name->c_str())) << *name;
    EXPECT_TRUE(g_dbus_is_name(name->c_str())) << *name;
    names.insert(*name);
  }
  // Equal sizes mean no two folders share a name, including "plain" and "Plain", which differ only
  // in case.
  EXPECT_EQ(names.size(), folders.size());
}

// A trailing slash, a "." segment, a detour through "..", and a symlinked parent all reach one
// folder, and each must give the same name as the plain path.
TEST(InstanceName, EveryPathToOneFolderGivesOneName) {
  test::TempDir root;
  fs::create_directories(root.path() / "share" / "com.quillbrace.desktop");
  fs::create_directories(root.path() / "elsewhere");
  // "linked-share" points at "share", so the last spelling reaches the folder through another
  // path.
  fs::create_directory_symlink(root.path() / "share", root.path() / "linked-share");
  const std::string folder = root / "share/com.quillbrace.desktop";
  auto expected = instance_name(kIdentifier, folder);
  ASSERT_TRUE(expected.ok()) << expected.error();
  for (const char* path : {"share/com.quillbrace.desktop/", "share/./com.quillbrace.desktop",
                           "elsewhere/../share/com.quillbrace.desktop", "linked-share/com.quillbrace.desktop"}) {
    auto name = instance_name(kIdentifier, root / path);
    ASSERT_TRUE(name.ok()) << path << ": " << name.error();
    EXPECT_EQ(*name, *expected) << path;
  }
}

// The error text must contain the missing path itself, so a user can see which folder was meant.
TEST(InstanceName, AMissingFolderIsSaid) {
  test::TempDir root;
  auto name = instance_name(kIdentifier, root / "missing");
  ASSERT_FALSE(name.ok());
  EXPECT_NE(name.error().find(root / "missing"), std::string::npos) << name.error();
}

// With a wait of 0ms, a take either gets the lock at once or fails; a second take from this same
// process is refused while the first is held.
TEST(FolderLock, OneRunAtATimeHoldsAFolder) {
  test::TempDir home, other;
  auto first = FolderLock::take(home.path().string(), 0ms);
  ASSERT_TRUE(first.ok()) << first.error();

  auto second = FolderLock::take(home.path().string(), 0ms);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("another run of the application has the data folder " + home.path().string()),
            std::string::npos)
      << second.error();
  // Another home's folder is not held by it.
  EXPECT_TRUE(FolderLock::take(other.path().string(), 0ms).ok());

  // Resetting the first lock frees the folder, so a new take succeeds at once.
  first->reset();
  EXPECT_TRUE(FolderLock::take(home.path().string(), 0ms).ok());
}

// The holder lets go after 300ms on another thread, while the take may wait up to 10s, so the take
// must succeed by waiting rather than failing at once.
TEST(FolderLock, AStartWaitsForARunThatIsClosing) {
  test::TempDir home;
  auto closing = FolderLock::take(home.path().string(), 0ms);
  ASSERT_TRUE(closing.ok()) << closing.error();
  std::thread last_writes([&] {
    std::this_thread::sleep_for(300ms);
    closing->reset();
  });
  auto next = FolderLock::take(home.path().string(), 10s);
  // Joining before the check keeps the thread's reference to `closing` valid and ensures the
  // release has happened.
  last_writes.join();
  EXPECT_TRUE(next.ok()) << next.error();
}

// The child starts while the lock is held and is still running after the parent releases it; a
// free folder then shows the child did not keep the lock's descriptor.
TEST(FolderLock, AProgramTheRunStartedDoesNotKeepIt) {
  test::TempDir home;
  auto lock = FolderLock::take(home.path().string(), 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error();
  // As a file manager opened from the machine page: it inherits what is not closed on exec.
  pid_t child = 0;
  char sleep_name[] = "sleep", seconds[] = "30";
  char* argv[] = {sleep_name, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  lock->reset();
  auto next = FolderLock::take(home.path().string(), 0ms);
  // The child is killed and reaped after the take, so no `sleep` outlives the test.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(next.ok()) << next.error();
}

// A regular file stands where the folder should be, so the lock file below it cannot be opened,
// and the error must name that path.
TEST(FolderLock, AFolderThatCannotHoldTheLockFileIsSaid) {
  test::TempDir root;
  test::write_text(root.path() / "not-a-folder", "x");
  auto lock = FolderLock::take(root / "not-a-folder", 0ms);
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.error().find("the lock file " + (root / "not-a-folder/.lock") + " cannot be opened: "),
            std::string::npos)
      << lock.error();
}

}  // namespace
}  // namespace qb::platform
