/*
 * Moves byte buffers through sealed memory files. The sender creates a memfd, writes the bytes and
 * seals it against resizing and writing. The receiver checks those seals, and the size against
 * what a message declared, then copies the bytes out. copy_all and pread_all also prepare the
 * destination by asking for huge pages and prefaulting it. pread_all splits a large read across up
 * to four threads.
 */
#include "platform/linux/sealed_memfd.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qb::platform {

namespace {
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kFaultInBytes = 64 * 1024;
constexpr std::size_t kParallelReadBytes = std::size_t{2} << 20;  // the least a read thread takes on
constexpr std::size_t kMaxReadThreads = 4;
constexpr int kSealAttempts = 5;  // waits of 10, 20, 40 and 80 ms between them

}  // namespace

// The message comes from errno, so call this before anything else can change it.
Error errno_failure(const char* what) { return make_error(std::string(what) + ": " + std::strerror(errno)); }

Result<UniqueFd> new_memfd() {
  UniqueFd fd(memfd_create("quillbrace-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return errno_failure("memfd_create");
  return fd;
}

Result<void> write_to_memfd(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = write(fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write also counts as a failure, so the loop cannot spin forever.
    if (n <= 0) return errno_failure("write to memfd");
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> seal_memfd(int fd) {
  // The kernel refuses the write seal with EBUSY while anything still holds a reference to one
  // of the file's pages; such holds are brief, and once in a while outlast its own short wait.
  for (int attempt = 0;; ++attempt) {
    // F_SEAL_SEAL is added in the same call, so no seal can be added afterwards.
    if (fcntl(fd, F_ADD_SEALS, kSeals | F_SEAL_SEAL) == 0) return {};
    if (errno != EBUSY || attempt == kSealAttempts - 1) break;
    // attempt runs from 0 to 4. Any error other than EBUSY stops the loop at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
  }
  return errno_failure("sealing the memfd");
}

Result<UniqueFd> sealed_memfd_from(const void* data, std::size_t size) {
  QB_TRY_ASSIGN(UniqueFd fd, new_memfd());
  QB_TRY(write_to_memfd(fd.get(), data, size));
  QB_TRY(seal_memfd(fd.get()));
  return fd;
}

Result<void> check_sealed_memfd(int fd, std::uint64_t declared) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return errno_failure("fstat");
  if (!S_ISREG(info.st_mode)) return make_error("the descriptor is not a memory file");
  int seals = fcntl(fd, F_GET_SEALS);
  // All three seals must be present; extra seals such as F_SEAL_SEAL are allowed.
  if (seals < 0 || (seals & kSeals) != kSeals) return make_error("the memory file is not sealed");
  if (static_cast<std::uint64_t>(info.st_size) != declared)
    return make_error("the memory file's size disagrees with the message");
  return {};
}

Result<std::uint64_t> check_reply_region(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return errno_failure("fstat of the reply region");
  int seals = fcntl(fd, F_GET_SEALS);
  constexpr int kFixedSize = F_SEAL_SHRINK | F_SEAL_GROW;
  // Only a fixed size is required here, not the write seal; the shell's region carries
  // F_SEAL_FUTURE_WRITE instead.
  if (!S_ISREG(info.st_mode) || seals < 0 || (seals & kFixedSize) != kFixedSize || info.st_size <= 0)
    return make_error("the reply region is not a sealed memory file");
  return static_cast<std::uint64_t>(info.st_size);
}

Result<std::vector<std::uint8_t>> read_sealed_memfd(int fd, std::uint64_t declared) {
  QB_TRY(check_sealed_memfd(fd, declared));
  // mmap refuses a zero length, so an empty file gives an empty vector directly.
  if (declared == 0) return std::vector<std::uint8_t>();
  void* mapped = mmap(nullptr, declared, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return errno_failure("mmap");
  const auto* begin = static_cast<const std::uint8_t*>(mapped);
  std::vector<std::uint8_t> out(begin, begin + declared);
  munmap(mapped, declared);
  return out;
}

namespace {
// The whole pages inside [into, into + size), or none when the span is too small to matter.
std::pair<std::uintptr_t, std::uintptr_t> whole_pages(void* into, std::size_t size) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds the start up and the end down to page boundaries. With 4096-byte pages, into=0x1010 and
  // size=0x20000 give the range 0x2000 to 0x21000.
  auto begin = (reinterpret_cast<std::uintptr_t>(into) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(into) + size) & ~(page - 1);
  // When the whole pages cover less than kFaultInBytes, an empty range is returned and nothing is
  // advised.
  if (end <= begin || end - begin < kFaultInBytes) return {0, 0};
  return {begin, end};
}

void fault_in_for_writing(void* into, std::size_t size) {
  auto [begin, end] = whole_pages(into, size);
  // MADV_POPULATE_WRITE maps the pages ready for writing in one call, instead of taking one fault
  // per page. Its result is ignored, so a kernel without it only loses the speed-up.
  if (begin != end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // Linux 5.14 on
}

Result<void> pread_range(int fd, std::uint8_t* into, std::size_t offset, std::size_t size) {
  fault_in_for_writing(into + offset, size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, into + offset + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes before size bytes arrive means the file is shorter than declared.
    if (n == 0) return make_error("the memory file ended early");
    if (n < 0) return errno_failure("pread");
    done += static_cast<std::size_t>(n);
  }
  return {};
}
}  // namespace

void copy_all(void* into, const void* from, std::size_t size) {
  auto [begin, end] = whole_pages(into, size);
  // Huge pages are asked for only when the whole pages span at least 2 MiB.
  if (end - begin >= kHugePageBytes) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  fault_in_for_writing(into, size);
  std::memcpy(into, from, size);
}

Result<void> pread_all(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(into);
  if (auto [begin, end] = whole_pages(into, size); end - begin >= kHugePageBytes)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  // Fresh memory costs most at its first touch, and those touches run side by side on several
  // cores: a large buffer is read in parts, one a thread, split where huge pages begin.
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // For example, 10 MiB on 8 cores gives min(4, 8, 5) = 4 parts.
  std::size_t parts = std::min({kMaxReadThreads, cores, std::max<std::size_t>(1, size / kParallelReadBytes)});
  std::vector<std::size_t> bounds{0};
  const auto base = reinterpret_cast<std::uintptr_t>(into);
  for (std::size_t i = 1; i < parts; ++i) {
    // Each cut is moved up to the next 2 MiB address boundary. A cut that does not move past the
    // previous one is dropped, which can leave fewer parts than planned.
    std::uintptr_t at = (base + i * (size / parts) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    std::size_t offset = std::min<std::size_t>(size, at - base);
    if (offset > bounds.back()) bounds.push_back(offset);
  }
  bounds.push_back(size);
  parts = bounds.size() - 1;

  std::vector<Result<void>> read(parts);
  auto read_part = [&](std::size_t i) { read[i] = pread_range(fd, bytes, bounds[i], bounds[i + 1] - bounds[i]); };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < parts; ++i) {
    try {
      threads.emplace_back(read_part, i);
    } catch (const std::system_error&) {
      read_part(i);  // no thread to be had: this one reads it
    }
  }
  // The calling thread reads part 0 while the others run. Every thread is joined before any error
  // is returned, because they all write into read and into.
  read_part(0);
  for (auto& thread : threads) thread.join();
  for (auto& part : read) QB_TRY(std::move(part));
  return {};
}

}  // namespace qb::platform
