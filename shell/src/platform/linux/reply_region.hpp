#pragma once
// One memory file of the shell's in which the bytes of replies to the page are placed, call after
// call. Each web process maps it once, read-only; a reply then names where its bytes lie instead
// of carrying a descriptor of its own, and its pages stay warm from one reply to the next. The
// file is sealed against growing, shrinking and any later write: the shell keeps writing through
// the one writable mapping it made before sealing, a web process can map it for reading only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "platform/linux/unique_fd.hpp"

namespace qb::platform {

class ReplyRegion {
 public:
  // Address space; memory only where written. The seal against writes also keeps the system from
  // taking pages back, so what was written once stays (pieces are taken lowest first): larger
  // replies go in a memory file of their own.
  static constexpr std::size_t kBytes = std::size_t{32} << 20;
  static constexpr std::size_t kLargestPiece = std::size_t{8} << 20;
  static constexpr std::size_t kGrain = 4096;

  // The shell's region, made on first use, or why it cannot be made (it is tried again at the
  // next use).
  static Result<ReplyRegion*> shared();

  struct Piece {
    std::size_t offset = 0;
    std::size_t capacity = 0;
  };
  // Room for `size` bytes, or none when the region has none free.
  std::optional<Piece> take(std::size_t size);
  void give_back(Piece piece);

  std::uint8_t* bytes_at(std::size_t offset) const { return base_ + offset; }
  int descriptor() const { return fd_.get(); }
  std::size_t free_bytes() const;

  ReplyRegion(const ReplyRegion&) = delete;
  ReplyRegion& operator=(const ReplyRegion&) = delete;

 private:
  ReplyRegion(UniqueFd fd, std::uint8_t* base) : fd_(std::move(fd)), base_(base) { free_[0] = kBytes; }

  UniqueFd fd_;
  std::uint8_t* base_;
  mutable std::mutex mutex_;
  std::map<std::size_t, std::size_t> free_;  // offset -> length, never two adjacent
};

}  // namespace qb::platform
