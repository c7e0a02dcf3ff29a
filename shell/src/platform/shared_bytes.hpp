#pragma once
// Bytes that several holders share without copies: in this process's memory, or in a sealed
// memory file. The side channel hands such a file to the web process as it is; readers here see
// it through a read-only mapping. Fresh memory is slow to touch on a virtual machine, so a large
// file read or response body goes straight into a memory file and never exists as a vector.

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // The sealed memory file that holds the bytes, or -1 when they are in memory only. It stays
  // owned here: a receiver takes a duplicate.
  int memory_file() const;

 private:
  struct Store;
  explicit SharedBytes(std::shared_ptr<const Store> store) : store_(std::move(store)) {}
  std::shared_ptr<const Store> store_;
  friend class MemoryFileWriter;
};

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
