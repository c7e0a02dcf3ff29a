/*
 * Implements the shell's shared reply region. shared() builds it once under a lock. take and
 * give_back hand out and return page-multiple pieces from a first-fit free list, merging
 * neighbours on return so that free_ never holds two adjacent ranges.
 */
#include "platform/linux/reply_region.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/linux/sealed_memfd.hpp"

namespace qb::platform {

namespace {
constexpr int kRegionSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;

std::size_t rounded_up(std::size_t size) {
  // Rounds up to a multiple of kGrain; for example, 5000 bytes becomes 8192.
  return (size + ReplyRegion::kGrain - 1) / ReplyRegion::kGrain * ReplyRegion::kGrain;
}
}  // namespace

Result<ReplyRegion*> ReplyRegion::shared() {
  static std::mutex making;
  static ReplyRegion* region = nullptr;
  std::lock_guard lock(making);
  if (region) return region;
  // Each failed step returns an error and leaves region null, so the next call tries again; fd
  // closes itself on those returns.
  UniqueFd fd(memfd_create("quillbrace-replies", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return errno_failure("memfd_create for the reply region");
  if (ftruncate(fd.get(), static_cast<off_t>(kBytes)) != 0) return errno_failure("sizing the reply region");
  void* base = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) return errno_failure("mmap of the reply region");
  // From here on only this mapping writes: a web process can map the file for reading alone.
  if (fcntl(fd.get(), F_ADD_SEALS, kRegionSeals) != 0) {
    Error error = errno_failure("sealing the reply region");
    munmap(base, kBytes);
    return error;
  }
  // Lives as long as the process.
  region = new ReplyRegion(std::move(fd), static_cast<std::uint8_t*>(base));
  return region;
}

std::optional<ReplyRegion::Piece> ReplyRegion::take(std::size_t size) {
  // Requests for zero bytes or for more than kLargestPiece are refused.
  if (size == 0 || size > kLargestPiece) return std::nullopt;
  const std::size_t wanted = rounded_up(size);
  std::lock_guard lock(mutex_);
  // The lowest room that fits: the pages in use stay few and warm.
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < wanted) continue;
    Piece piece{it->first, wanted};
    std::size_t rest = it->second - wanted;
    free_.erase(it);
    // The remainder stays free just past the piece. For example, taking 8192 from a free 32 MiB at
    // offset 0 leaves a free range starting at 8192.
    if (rest) free_[piece.offset + wanted] = rest;
    return piece;
  }
  return std::nullopt;
}

void ReplyRegion::give_back(Piece piece) {
  if (piece.capacity == 0) return;
  std::lock_guard lock(mutex_);
  auto [it, inserted] = free_.emplace(piece.offset, piece.capacity);
  if (!inserted) return;  // given back twice: already free
  // The piece first merges with the free range that starts where it ends, then with the one that
  // ends where it starts.
  if (auto next = std::next(it); next != free_.end() && it->first + it->second == next->first) {
    it->second += next->second;
    free_.erase(next);
  }
  if (it != free_.begin()) {
    auto before = std::prev(it);
    if (before->first + before->second == it->first) {
      before->second += it->second;
      free_.erase(it);
    }
  }
}

std::size_t ReplyRegion::free_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [offset, length] : free_) total += length;
  return total;
}

}  // namespace qb::platform
