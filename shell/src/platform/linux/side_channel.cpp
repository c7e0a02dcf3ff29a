#include "platform/linux/side_channel.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/reply_region.hpp"
#include "platform/linux/sealed_memfd.hpp"
#include "platform/linux/side_channel_protocol.hpp"

namespace qb::platform::side_channel {

namespace {
constexpr const char* kFailureType = "text/plain; charset=utf-8";
constexpr std::size_t kCopiedFileBytes = 64 * 1024;

GVariant* byte_array(std::span<const std::uint8_t> bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

Peer::Message failure(const std::string& what) {
  std::string text = "the reply could not be handed to the page: " + what;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return {g_variant_new("(bs@aybtttt)", FALSE, kFailureType, byte_array(bytes), FALSE, guint64{0}, guint64{0},
                        guint64{0}, guint64{0}),
          nullptr};
}
}  // namespace

Peer::Message Peer::encode(const SideReply& reply, bool holds_region) {
  const char* content_type = reply.content_type.c_str();
  const std::size_t size = reply.body.size();
  if (size < kInlineBytes)
    return {g_variant_new("(bs@aybtttt)", reply.ok, content_type, byte_array(reply.body.bytes()), FALSE, guint64{0},
                          guint64{0}, guint64{0}, guint64{0}),
            nullptr};

  // Bytes already in a memory file of their own cross as that file unless they are few: copying
  // many on the window's loop costs more than the descriptor, which is held only while in flight.
  SharedBytes placed = reply.body;
  if (!placed.region_slice() && (placed.memory_file() < 0 ? size <= ReplyRegion::kLargestPiece : size <= kCopiedFileBytes))
    if (auto copy = SharedBytes::copied_to_region(reply.body)) placed = std::move(*copy);

  if (auto slice = placed.region_slice()) {
    GUnixFDList* fds = nullptr;
    if (!holds_region) {
      std::string error;
      ReplyRegion* region = ReplyRegion::shared(error);  // made already: it holds the piece
      int fd = fcntl(region->descriptor(), F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return failure(std::string("duplicating the reply region's descriptor: ") + std::strerror(errno));
      fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    }
    const std::uint64_t token = next_token_++;
    unread_.emplace(token, std::move(placed));
    return {g_variant_new("(bs@aybtttt)", reply.ok, content_type, byte_array({}), fds != nullptr, guint64{0}, token,
                          guint64{slice->offset}, guint64{slice->size}),
            fds};
  }

  std::string error;
  int fd = reply.body.memory_file() >= 0 ? fcntl(reply.body.memory_file(), F_DUPFD_CLOEXEC, 0)
                                         : sealed_memfd_from(reply.body.data(), size, error);
  if (fd < 0) return failure(error.empty() ? std::string("duplicating the memory file: ") + std::strerror(errno) : error);
  return {g_variant_new("(bs@aybtttt)", reply.ok, content_type, byte_array({}), FALSE, guint64{size}, guint64{0},
                        guint64{0}, guint64{0}),
          g_unix_fd_list_new_from_array(&fd, 1)};
}

void Peer::read(std::span<const std::uint64_t> tokens) {
  for (auto token : tokens) unread_.erase(token);
}

}  // namespace qb::platform::side_channel
