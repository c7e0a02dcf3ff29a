// Files read straight into sealed memory files: the bytes must be the file's, whatever its size
// or kind, and the memory file must be one the web process accepts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/files.hpp"
#include "platform/linux/sealed_memfd.hpp"
#include "platform/shared_bytes.hpp"
#include "support/temp_dir.hpp"

using qb::platform::File;
using qb::platform::MemoryFileWriter;
using qb::platform::SharedBytes;

namespace {

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 31 + 7) & 255);
  return text;
}

std::string text_of(const SharedBytes& bytes) { return {bytes.begin(), bytes.end()}; }

SharedBytes read_whole(File& file) {
  auto writer = MemoryFileWriter::create();
  EXPECT_TRUE(writer.ok()) << writer.error();
  auto appended = writer->append_rest_of(file);
  EXPECT_TRUE(appended.ok()) << appended.error();
  auto sealed = std::move(*writer).seal();
  EXPECT_TRUE(sealed.ok()) << sealed.error();
  return sealed.ok() ? *sealed : SharedBytes();
}

SharedBytes read_path(const std::string& path) {
  auto file = File::open_for_reading(path);
  EXPECT_TRUE(file.ok()) << file.error();
  return file.ok() ? read_whole(*file) : SharedBytes();
}

}  // namespace

TEST(SharedBytes, FileReadIntoAMemoryFileKeepsEveryByte) {
  qb::test::TempDir dir;
  // Small sizes, 16 KiB and its neighbours, and far beyond them.
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{16383}, std::size_t{16384},
                           std::size_t{16385}, std::size_t{5 << 20 | 3}}) {
    std::string content = pattern(size);
    qb::test::write_text(dir.path() / "file.bin", content);
    SharedBytes bytes = read_path(dir / "file.bin");
    EXPECT_EQ(bytes.size(), size);
    EXPECT_TRUE(text_of(bytes) == content) << size << " bytes";
    ASSERT_GE(bytes.memory_file(), 0);
    // What the web process checks before it reads a reply.
    auto sealed = qb::platform::check_sealed_memfd(bytes.memory_file(), size);
    EXPECT_TRUE(sealed.ok()) << sealed.error() << ", " << size << " bytes";
    EXPECT_EQ(write(bytes.memory_file(), "x", 1), -1);
    EXPECT_NE(ftruncate(bytes.memory_file(), static_cast<off_t>(size + 1)), 0);
  }
}

// Both ways a file reaches the page: into a memory file, and into the reply region with its first
// bytes read already (on into a memory file when it outgrows its room there).
TEST(SharedBytes, ReadsToTheEndWhateverTheSizeSaid) {
  qb::test::TempDir dir;
  std::string path = dir / "changing.bin";
  const std::function<SharedBytes(File&)> readers[] = {
      read_whole,
      [](File& file) {
        auto head = file.read_up_to(100);
        EXPECT_TRUE(head.ok()) << head.error();
        auto bytes = qb::platform::rest_of_file(file, head.ok() ? *head : std::vector<std::uint8_t>());
        EXPECT_TRUE(bytes.ok()) << bytes.error();
        return bytes.ok() ? *bytes : SharedBytes();
      },
  };
  for (const auto& read : readers) {
    // Grown after it was opened: the new end counts.
    qb::test::write_text(path, pattern(20000));
    auto grown = File::open_for_reading(path);
    ASSERT_TRUE(grown.ok());
    qb::test::write_text(path, pattern(70000));
    EXPECT_TRUE(text_of(read(*grown)) == pattern(70000));

    // Cut short after it was opened: no bytes beyond the end, no failure.
    qb::test::write_text(path, pattern(20000));
    auto shrunk = File::open_for_reading(path);
    ASSERT_TRUE(shrunk.ok());
    ASSERT_EQ(truncate(path.c_str(), 150), 0);
    EXPECT_TRUE(text_of(read(*shrunk)) == pattern(150));

    // A size of 0 for a file that has bytes (the kernel's own files).
    std::string cmdline = qb::test::read_text("/proc/self/cmdline");
    ASSERT_FALSE(cmdline.empty());
    auto proc = File::open_for_reading("/proc/self/cmdline");
    ASSERT_TRUE(proc.ok());
    EXPECT_EQ(text_of(read(*proc)), cmdline);
  }
}

TEST(SharedBytes, ReadsAPipeToItsEnd) {
  qb::test::TempDir dir;
  std::string path = dir / "pipe";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string content = pattern(300000);  // more than a pipe holds at once
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY);
    std::size_t done = 0;
    while (fd >= 0 && done < content.size()) {
      ssize_t n = write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) close(fd);
  });
  SharedBytes bytes = read_path(path);
  writer.join();
  EXPECT_TRUE(text_of(bytes) == content);
}

TEST(SharedBytes, VectorsStayInMemoryAndCopiesShareTheBytes) {
  SharedBytes bytes(std::vector<std::uint8_t>{1, 2, 3});
  SharedBytes copy = bytes;
  EXPECT_EQ(bytes.memory_file(), -1);
  EXPECT_EQ(copy.data(), bytes.data());
  EXPECT_EQ(text_of(copy), "\1\2\3");
  EXPECT_TRUE(SharedBytes().empty());

  auto writer = MemoryFileWriter::create();
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->append(std::vector<std::uint8_t>{4, 5}).ok());
  ASSERT_TRUE(writer->append(std::vector<std::uint8_t>{6}).ok());
  EXPECT_EQ(writer->size(), 3u);
  auto sealed = std::move(*writer).seal();
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  SharedBytes shared = *sealed;
  EXPECT_EQ(shared.memory_file(), sealed->memory_file());
  EXPECT_EQ(text_of(shared), "\4\5\6");
}
