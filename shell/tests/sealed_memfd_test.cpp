// The checks a memfd from the other process must pass before anything of it is mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/linux/sealed_memfd.hpp"
#include "support/temp_dir.hpp"

using qb::platform::check_sealed_memfd;
using qb::platform::read_sealed_memfd;
using qb::platform::sealed_memfd_from;

namespace {

struct Fd {
  int fd;
  ~Fd() { if (fd >= 0) close(fd); }
};

int memfd_with(std::string_view bytes, int seals) {
  int fd = memfd_create("test", MFD_ALLOW_SEALING);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (seals) {
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
  }
  return fd;
}

}  // namespace

TEST(SealedMemfd, RoundTripsBytesAndRefusesAWrite) {
  std::vector<std::uint8_t> bytes(70000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  auto made = sealed_memfd_from(bytes.data(), bytes.size());
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(write(made->get(), "x", 1), -1);  // sealed for writing: the reader's view cannot change
  auto out = read_sealed_memfd(made->get(), bytes.size());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, bytes);
  auto empty = sealed_memfd_from(nullptr, 0);
  ASSERT_TRUE(empty.ok()) << empty.error();
  auto none = read_sealed_memfd(empty->get(), 0);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST(SealedMemfd, RefusesWhatIsNotASealedMemfdOfTheDeclaredSize) {
  constexpr int kAll = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  qb::test::TempDir dir;
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  Fd reader{pipes[0]}, writer{pipes[1]};
  Fd file{open((dir / "plain").c_str(), O_CREAT | O_RDWR, 0600)};
  ASSERT_EQ(write(file.fd, "hello", 5), 5);
  struct Case {
    const char* name;
    int fd;
    std::uint64_t declared;
    const char* error;
  };
  Fd unsealed{memfd_with("hello", 0)}, no_write_seal{memfd_with("hello", F_SEAL_SHRINK | F_SEAL_GROW)},
      growable{memfd_with("hello", F_SEAL_SHRINK | F_SEAL_WRITE)}, sealed{memfd_with("hello", kAll)};
  const Case cases[] = {
      {"unsealed", unsealed.fd, 5, "the memory file is not sealed"},
      {"writable", no_write_seal.fd, 5, "the memory file is not sealed"},
      {"growable", growable.fd, 5, "the memory file is not sealed"},
      {"larger than declared", sealed.fd, 4, "the memory file's size disagrees with the message"},
      {"smaller than declared", sealed.fd, 6, "the memory file's size disagrees with the message"},
      {"a pipe", reader.fd, 5, "the descriptor is not a memory file"},
      {"a file that cannot be sealed", file.fd, 5, "the memory file is not sealed"},
  };
  for (const auto& c : cases) {
    auto checked = check_sealed_memfd(c.fd, c.declared);
    EXPECT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
    auto read = read_sealed_memfd(c.fd, c.declared);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
  EXPECT_TRUE(check_sealed_memfd(sealed.fd, 5).ok());
}

// A page of the file still held elsewhere makes the kernel refuse the write seal for a moment:
// sealing waits that out, and says so when the hold does not end.
TEST(SealedMemfd, SealingOutlastsABriefHoldOnThePages) {
  using qb::platform::seal_memfd;
  for (bool released : {true, false}) {
    SCOPED_TRACE(released ? "hold released" : "hold kept");
    Fd fd{memfd_with("bytes", 0)};
    void* held = mmap(nullptr, 5, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    ASSERT_NE(held, MAP_FAILED);
    std::thread release;
    if (released)
      release = std::thread([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        munmap(held, 5);
      });
    auto sealed = seal_memfd(fd.fd);
    if (release.joinable()) release.join();
    else munmap(held, 5);
    EXPECT_EQ(sealed.ok(), released) << sealed.error();
    if (!released) {
      EXPECT_NE(sealed.error().find("sealing the memfd"), std::string::npos) << sealed.error();
    }
    EXPECT_EQ(fcntl(fd.fd, F_GET_SEALS) & F_SEAL_WRITE, released ? F_SEAL_WRITE : 0);
  }
}

// Large reads are split between threads at huge-page bounds of the destination: every byte must
// land once, in its place, whatever the size and however the buffer is aligned.
TEST(SealedMemfd, ReadsIntoABufferWholeAtAnySizeAndAlignment) {
  using qb::platform::pread_all;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, 2 * kMiB - 1, 4 * kMiB + 1, 9 * kMiB + 4097}) {
    for (std::size_t shift : {std::size_t{0}, std::size_t{13}}) {
      SCOPED_TRACE(testing::Message() << size << " bytes at +" << shift);
      std::vector<std::uint8_t> bytes(size);
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
      auto fd = sealed_memfd_from(bytes.data(), size);
      ASSERT_TRUE(fd.ok()) << fd.error();
      std::vector<std::uint8_t> buffer(size + 2 * shift + 2, 0xEE);
      auto read = pread_all(fd->get(), buffer.data() + shift + 1, size);
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(shift + 1)));
      EXPECT_EQ(buffer[shift], 0xEE);
      EXPECT_EQ(buffer[shift + 1 + size], 0xEE);
    }
  }
  // A file shorter than asked for fails the read, whichever part runs past its end.
  std::vector<std::uint8_t> five(5 * kMiB, 7);
  auto short_fd = sealed_memfd_from(five.data(), five.size());
  ASSERT_TRUE(short_fd.ok()) << short_fd.error();
  std::vector<std::uint8_t> into(9 * kMiB);
  auto read = pread_all(short_fd->get(), into.data(), into.size());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "the memory file ended early");
}
