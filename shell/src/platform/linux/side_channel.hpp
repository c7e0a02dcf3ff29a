#pragma once
// The shell's end of the side channel: where each reply's bytes go (inline, a piece of the reply
// region, or a memory file of their own) and which pieces a web process has still to read, and
// the body of a request, read out of its message. A piece is given back only once the web
// process says it has read it.

#include <gio/gunixfdlist.h>
#include <glib.h>

#include <cstdint>
#include <map>
#include <span>

#include "platform/linux/glib_ownership.hpp"
#include "platform/linux/side_channel_protocol.hpp"
#include "platform/webview_app.hpp"

namespace qb::platform::side_channel {

class Peer {
 public:
  struct Message {
    GVariant* params = nullptr;  // floating, of kReplySignature
    GRef<GUnixFDList> fds;       // at most one descriptor, or none
  };
  // `holds_region`: the web process said it has the region mapped; else the region's descriptor
  // goes with the first reply that names a piece of it. A reply whose bytes cannot be handed over
  // becomes the failure that says what failed.
  Message encode(const SideReply& reply, bool holds_region);
  // The pieces of these replies are read: the region may use them again.
  void read(std::span<const std::uint64_t> tokens);
  // The web process is gone, and with it its need of every piece.
  void forget() { unread_.clear(); }
  std::size_t unread() const { return unread_.size(); }

 private:
  std::map<std::uint64_t, SharedBytes> unread_;
  std::uint64_t next_token_ = 1;
};

// The body of a request: inline bytes, or exactly one sealed memfd of the declared size, taken
// out of `fds` and closed once read. A body announced larger than `limit` is refused before
// anything is mapped.
BodyRead request_body(const Invoke& invoke, GUnixFDList* fds, std::size_t limit);

}  // namespace qb::platform::side_channel
