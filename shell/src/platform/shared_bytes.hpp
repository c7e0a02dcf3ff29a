#pragma once
// Bytes that several holders share without copies: in this process's memory, in a piece of the
// reply region (one memory file that every web process maps once, read-only), or in a sealed
// memory file of their own. The side channel names a piece of the region by where it lies and
// hands a memory file over as it is; readers here see either through a mapping. Fresh memory is
// slow to touch on a virtual machine, so a file read goes straight into the region's warm pages,
// and a larger one or a response body into a memory file; neither exists as a vector.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace qb::platform {

class File;

// Bytes below this size are copied wherever they go: a memory file of their own costs more than
// they do. The side channel sends them inline; WebKit moves a message over 4 KiB through a shared
// memory segment made for that one message, so they stay below that with the message's header.
inline constexpr std::size_t kSmallBytes = 3 * 1024;

class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::vector<std::uint8_t> bytes);  // NOLINT(google-explicit-constructor): any vector is one

  std::span<const std::uint8_t> bytes() const;
  operator std::span<const std::uint8_t>() const { return bytes(); }  // NOLINT(google-explicit-constructor)
  const std::uint8_t* data() const { return bytes().data(); }
  std::size_t size() const { return bytes().size(); }
  bool empty() const { return size() == 0; }
  auto begin() const { return bytes().begin(); }
  auto end() const { return bytes().end(); }
  // The sealed memory file that holds the bytes, or -1 when they are elsewhere. It stays owned
  // here: a receiver takes a duplicate.
  int memory_file() const;
  // Where the bytes lie in the reply region, when they are there.
  struct RegionSlice {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  std::optional<RegionSlice> region_slice() const;
  // These bytes when they are in this process's memory alone, else a copy there: what is kept
  // for long holds neither a descriptor nor room in the region.
  SharedBytes in_memory() const;
  // A copy in the reply region, when it can be made and has room.
  static std::optional<SharedBytes> copied_to_region(std::span<const std::uint8_t> bytes);

 private:
  struct Store;
  explicit SharedBytes(std::shared_ptr<const Store> store) : store_(std::move(store)) {}
  // Room in the region for `size` bytes, given back when the store goes; none without room.
  static std::shared_ptr<Store> region_store(std::size_t size);
  std::shared_ptr<const Store> store_;
  friend class MemoryFileWriter;
  friend Result<SharedBytes> rest_of_file(File& file, std::vector<std::uint8_t> head);
};

// `head`, read from the file already, and the rest of the file up to its end whatever its size
// said: in the reply region when it fits there, else in a memory file of its own.
Result<SharedBytes> rest_of_file(File& file, std::vector<std::uint8_t> head);

// Fills a new memory file, then seals it (no more writes, no change of size) into SharedBytes.
class MemoryFileWriter {
 public:
  static Result<MemoryFileWriter> create();
  MemoryFileWriter(MemoryFileWriter&& other) noexcept;
  MemoryFileWriter& operator=(MemoryFileWriter&& other) noexcept;
  MemoryFileWriter(const MemoryFileWriter&) = delete;
  MemoryFileWriter& operator=(const MemoryFileWriter&) = delete;
  ~MemoryFileWriter();

  Result<void> append(std::span<const std::uint8_t> bytes);
  // The rest of the open file, up to its end whatever its size said when it was opened; the system
  // copies it without passing it through this process's memory where it can.
  Result<void> append_rest_of(File& file);
  std::size_t size() const { return size_; }
  Result<SharedBytes> seal() &&;

 private:
  explicit MemoryFileWriter(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace qb::platform
