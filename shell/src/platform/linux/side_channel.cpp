/*
 * Decides how each reply's body crosses to the web process, and reads request bodies out of invoke
 * messages. encode keeps small bodies inline, places others in a piece of the reply region where
 * it can, and otherwise sends a sealed memfd. Region-backed replies are kept in unread_ under a
 * fresh token until read() hears that token back. A reply that cannot be handed over is turned
 * into an ok-false reply whose plain text says why.
 */
#include "platform/linux/side_channel.hpp"

#include <fcntl.h>

#include <string>

#include "platform/linux/reply_region.hpp"
#include "platform/linux/sealed_memfd.hpp"

namespace qb::platform::side_channel {

namespace {
constexpr const char* kFailureType = "text/plain; charset=utf-8";
constexpr std::size_t kCopiedFileBytes = 64 * 1024;

Peer::Message failure(const std::string& what) {
  std::string text = "the reply could not be handed to the page: " + what;
  Reply reply;
  reply.ok = false;
  reply.content_type = kFailureType;
  // The span points into `text`, which lives until encode has copied it into the new variant.
  reply.inline_body = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return {encode(reply), nullptr};
}

// A descriptor of the message's own for the same file.
UniqueFd duplicate(int fd) { return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The descriptor is released first because the list takes ownership of it and closes it; UniqueFd
// must not close it too.
GRef<GUnixFDList> list_of(UniqueFd fd) {
  int taken = fd.release();
  return adopt(g_unix_fd_list_new_from_array(&taken, 1));  // takes the descriptor
}
}  // namespace

Peer::Message Peer::encode(const SideReply& reply, bool holds_region) {
  const std::size_t size = reply.body.size();
  Reply out;
  out.ok = reply.ok;
  out.content_type = reply.content_type;
  // Below kInlineBytes a body goes inline whatever its home.
  if (size < kInlineBytes) {
    out.inline_body = reply.body.bytes();
    return {side_channel::encode(out), nullptr};
  }

  // Bytes already in a memory file of their own cross as that file unless they are few: copying
  // many on the window's loop costs more than the descriptor, which is held only while in flight.
  SharedBytes placed = reply.body;
  // Example: 100 KiB already in a memfd stays there (over kCopiedFileBytes), while 100 KiB in a
  // vector is copied into the region if that is within kLargestPiece. If the region cannot take
  // it, placed stays as it was.
  if (!placed.region_slice() && (placed.memory_file() < 0 ? size <= ReplyRegion::kLargestPiece : size <= kCopiedFileBytes))
    if (auto copy = SharedBytes::copied_to_region(reply.body)) placed = std::move(*copy);

  if (auto slice = placed.region_slice()) {
    GRef<GUnixFDList> fds;
    // When the web process already maps the region no descriptor is sent and region_attached stays
    // false.
    if (!holds_region) {
      auto region = ReplyRegion::shared();  // made already: it holds the piece
      UniqueFd fd = duplicate((*region)->descriptor());
      if (!fd) return failure(errno_failure("duplicating the reply region's descriptor").message);
      fds = list_of(std::move(fd));
    }
    out.region_attached = fds != nullptr;
    out.token = next_token_++;
    out.offset = slice->offset;
    out.length = slice->size;
    // Holding the bytes keeps the piece taken until read() or forget() drops this copy; tokens
    // start at 1 because 0 means no token.
    unread_.emplace(out.token, std::move(placed));
    return {side_channel::encode(out), std::move(fds)};
  }

  UniqueFd fd;
  // Reached only when no region piece was used, so reply.body is still the bytes to send.
  if (reply.body.memory_file() >= 0) {
    fd = duplicate(reply.body.memory_file());
    if (!fd) return failure(errno_failure("duplicating the memory file").message);
  } else {
    auto made = sealed_memfd_from(reply.body.data(), size);
    if (!made.ok()) return failure(made.error());
    fd = std::move(*made);
  }
  // The reader checks the memfd against this declared size.
  out.memfd_size = size;
  return {side_channel::encode(out), list_of(std::move(fd))};
}

void Peer::read(std::span<const std::uint64_t> tokens) {
  for (auto token : tokens) unread_.erase(token);
}

// Announced sizes are checked first, before any descriptor is touched. Without descriptors the
// body is inline and no memfd may be announced; with exactly one and no inline bytes, it is read
// as a sealed memfd of the declared size.
BodyRead request_body(const Invoke& invoke, GUnixFDList* fds, std::size_t limit) {
  if (invoke.memfd_size > limit || invoke.inline_body.size() > limit) return BodyRead::larger();
  auto malformed = [](const std::string& why) {
    g_debug("side channel: %s", why.c_str());
    return BodyRead::failed(why);
  };
  int count = fds ? g_unix_fd_list_get_length(fds) : 0;
  if (count == 0) {
    if (invoke.memfd_size != 0) return malformed("a memory file was announced but not sent");
    return BodyRead::of(Bytes(invoke.inline_body.begin(), invoke.inline_body.end()));
  }
  if (count > 1 || !invoke.inline_body.empty()) return malformed("more than one body");
  UniqueFd fd = take_descriptor(fds);
  if (!fd) return malformed("the memory file cannot be taken");
  // The descriptor closes when fd leaves scope, once the bytes are copied out.
  auto body = read_sealed_memfd(fd.get(), invoke.memfd_size);
  if (!body.ok()) return malformed(body.error());
  return BodyRead::of(std::move(*body));
}

}  // namespace qb::platform::side_channel
