// Start-up failures end the process with status 101 and one clear line, never a hang.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Status stays -1 when popen fails or the process did not exit normally, such as when it is killed
// by a signal.
struct Exit {
  int status = -1;
  std::string output;
};

// Appending 2>&1 merges stderr into the captured text, and reading continues until end of file
// before pclose collects the exit status.
Exit run(const std::string& command) {
  Exit result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  while (auto got = fread(buffer.data(), 1, buffer.size(), pipe)) result.output.append(buffer.data(), got);
  int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// QB_BINARY_DIR comes from the build, so the host binary is found beside the tests.
const std::string kHost = std::string(QB_BINARY_DIR) + "/quillbrace-test-host";

}  // namespace

TEST(StartUp, AFailingContextEndsWithStatus101) {
  // If `timeout` has to stop a hang, it ends with 124 instead of 101, so a hang fails the test.
  auto result = run("timeout 20 " + kHost + " --fail-context");
  EXPECT_EQ(result.status, 101) << result.output;
  EXPECT_NE(result.output.find("the generated application context failed during its creation"), std::string::npos)
      << result.output;
}

TEST(StartUp, NoDisplayEndsWithTheRunError) {
  // With both display variables removed, the host has no display to open.
  auto result = run("env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 " + kHost);
  EXPECT_EQ(result.status, 101) << result.output;
  EXPECT_NE(result.output.find("error while running application: "), std::string::npos) << result.output;
}
