/*
 * Holds read-only bytes in one of three homes shared by every copy of a SharedBytes: a plain
 * vector, a piece of the shared reply region, or a sealed memfd mapped read-only. rest_of_file
 * reads a file into a region piece when it fits, and otherwise streams it through
 * MemoryFileWriter, which appends to a fresh memfd and, once sealed, maps it into a store. A
 * store's destructor unmaps its mapping and gives its piece back to the region.
 */
#include "platform/shared_bytes.hpp"

#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.hpp"
#include "platform/linux/reply_region.hpp"
#include "platform/linux/sealed_memfd.hpp"
#include "platform/os_error.hpp"

namespace qb::platform {

// The home is told by which fields are set: region (with piece and in_piece, the bytes used, which
// may be fewer than the piece's capacity), else fd with its mapping, else memory.
struct SharedBytes::Store {
  std::vector<std::uint8_t> memory;
  UniqueFd fd;
  void* mapped = nullptr;
  std::size_t mapped_size = 0;
  ReplyRegion* region = nullptr;
  ReplyRegion::Piece piece;
  std::size_t in_piece = 0;

  ~Store() {
    if (mapped) munmap(mapped, mapped_size);
    if (region) region->give_back(piece);
  }
  // Region is checked before fd, so a store with both would answer the region's bytes; a memfd of
  // zero bytes has no mapping and answers an empty span.
  std::span<const std::uint8_t> bytes() const {
    if (region) return {region->bytes_at(piece.offset), in_piece};
    if (!fd) return memory;
    return {static_cast<const std::uint8_t*>(mapped), mapped_size};
  }
};

// Null when the region cannot be had or has no piece of `size` bytes, and callers then use another
// home; in_piece starts at zero and the caller sets how much it filled.
std::shared_ptr<SharedBytes::Store> SharedBytes::region_store(std::size_t size) {
  auto region = ReplyRegion::shared();
  if (!region.ok()) return nullptr;
  auto piece = (*region)->take(size);
  if (!piece) return nullptr;
  auto store = std::make_shared<SharedBytes::Store>();
  store->region = *region;
  store->piece = *piece;
  return store;
}

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes) {
  auto store = std::make_shared<Store>();
  store->memory = std::move(bytes);
  store_ = std::move(store);
}

std::span<const std::uint8_t> SharedBytes::bytes() const {
  return store_ ? store_->bytes() : std::span<const std::uint8_t>();
}

int SharedBytes::memory_file() const { return store_ ? store_->fd.get() : -1; }

std::optional<SharedBytes::RegionSlice> SharedBytes::region_slice() const {
  if (!store_ || !store_->region) return std::nullopt;
  return RegionSlice{store_->piece.offset, store_->in_piece};
}

// Copies out of a region piece or a memfd; a vector-backed or empty value is returned as it is,
// sharing its store.
SharedBytes SharedBytes::in_memory() const {
  if (!store_ || (!store_->region && !store_->fd)) return *this;
  auto view = bytes();
  return SharedBytes(std::vector<std::uint8_t>(view.begin(), view.end()));
}

std::optional<SharedBytes> SharedBytes::copied_to_region(std::span<const std::uint8_t> bytes) {
  auto store = region_store(bytes.size());
  if (!store) return std::nullopt;
  std::memcpy(store->region->bytes_at(store->piece.offset), bytes.data(), bytes.size());
  store->in_piece = bytes.size();
  return SharedBytes(std::move(store));
}

Result<SharedBytes> rest_of_file(File& file, std::vector<std::uint8_t> head) {
  // One byte of room more than the size says, to learn without another read that the file ended.
  const std::uint64_t hint = file.size_hint();
  // With a hint of 100 and a head of 10, room is 101: a file that really holds 100 bytes fills
  // less than its piece and stays there, while one that fills the piece completely may hold more.
  const std::size_t room = std::max<std::size_t>(head.size(), hint) + 1;
  // Only a hint below kLargestPiece tries the region; a null store means the memfd path below.
  if (auto store = hint < ReplyRegion::kLargestPiece ? SharedBytes::region_store(room) : nullptr) {
    std::uint8_t* into = store->region->bytes_at(store->piece.offset);
    std::memcpy(into, head.data(), head.size());
    std::size_t filled = head.size();
    QB_TRY_ASSIGN(const std::size_t rest, file.read_into({into + filled, store->piece.capacity - filled}));
    filled += rest;
    if (filled < store->piece.capacity) {
      store->in_piece = filled;
      return SharedBytes(std::move(store));
    }
    // It grew past its room: on into a memory file of its own.
    head.assign(into, into + filled);
  }
  QB_TRY_ASSIGN(auto writer, MemoryFileWriter::create());
  QB_TRY(writer.append(head));
  QB_TRY(writer.append_rest_of(file));
  return std::move(writer).seal();
}

// The writer owns the raw descriptor released from UniqueFd and closes it itself unless seal hands
// it on.
Result<MemoryFileWriter> MemoryFileWriter::create() {
  QB_TRY_ASSIGN(UniqueFd fd, new_memfd());
  return MemoryFileWriter(fd.release());
}

// The moved-from writer keeps -1, so its destructor closes nothing.
MemoryFileWriter::MemoryFileWriter(MemoryFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

MemoryFileWriter& MemoryFileWriter::operator=(MemoryFileWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MemoryFileWriter::~MemoryFileWriter() {
  if (fd_ >= 0) close(fd_);
}

Result<void> MemoryFileWriter::append(std::span<const std::uint8_t> bytes) {
  QB_TRY(write_to_memfd(fd_, bytes.data(), bytes.size()));
  size_ += bytes.size();
  return {};
}

Result<void> MemoryFileWriter::append_rest_of(File& file) {
  // At most 1 GiB per sendfile call; a return of zero is the end of the file.
  constexpr std::size_t kStep = std::size_t{1} << 30;
  for (;;) {
    ssize_t n = sendfile(fd_, file.fd_, nullptr, kStep);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // not a file sendfile reads: copy below
    if (n < 0) return make_error(os_error_text(errno));
    if (n == 0) return {};
    // sendfile bypasses append, so its bytes are counted here; seal maps exactly size_ bytes.
    size_ += static_cast<std::size_t>(n);
  }
  // read_pieces feeds append, which writes and counts each piece; bytes sendfile already copied
  // stay counted.
  return file.read_pieces([this](std::span<const std::uint8_t> piece) { return append(piece); });
}

Result<SharedBytes> MemoryFileWriter::seal() && {
  QB_TRY(seal_memfd(fd_));
  auto store = std::make_shared<SharedBytes::Store>();
  // A zero-length mmap fails, so an empty memfd is kept unmapped.
  if (size_ > 0) {
    void* mapped = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    // On failure the sealed descriptor stays with the writer, which closes it when destroyed.
    if (mapped == MAP_FAILED) return make_error("mmap: " + os_error_text(errno));
    store->mapped = mapped;
    store->mapped_size = size_;
  }
  // The descriptor moves into the store only after mapping succeeds, which keeps memory_file()
  // valid for as long as the store lives.
  store->fd.reset(std::exchange(fd_, -1));
  size_ = 0;
  return SharedBytes(std::move(store));
}

}  // namespace qb::platform
