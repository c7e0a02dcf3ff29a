#pragma once
// What the shell and its web-process extension agree on, and the one place that writes and reads
// their messages. A call is one user message to the view, answered by one reply. Bytes below
// kInlineBytes travel inline. From it on a request body travels as one sealed memfd, and a
// reply's bytes as a piece of the shell's reply region (which the web process maps once,
// read-only) or, when the region has no room for them, as one sealed memfd. One descriptor a
// message at most, never more.

#include <gio/gunixfdlist.h>
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/linux/glib_ownership.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/shared_bytes.hpp"

namespace qb::platform::side_channel {

inline constexpr const char* kExtensionFile = "libquillbrace-web-extension.so";
inline constexpr const char* kExtensionFolder = "web-extensions";

inline constexpr std::size_t kInlineBytes = kSmallBytes;
// A memfd can be sparse: the shell takes no body larger than this from the web process (the
// dispatcher's bound for every transport).
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;

// Request: (origin of the calling document, command as bytes, headers as JSON text, inline body,
// memfd size, whether the web process holds the reply region mapped, the tokens of the replies it
// has read out of the region since its last request); at most one descriptor. A body over
// kMaxBodyBytes is announced by its size alone.
inline constexpr const char* kInvokeMessage = "quillbrace.invoke";
inline constexpr const char* kInvokeSignature = "(saysaytbat)";
struct Invoke {
  std::string_view origin;
  std::span<const std::uint8_t> command;
  std::string_view headers_json;
  std::span<const std::uint8_t> inline_body;
  std::uint64_t memfd_size = 0;
  bool holds_region = false;
  std::span<const std::uint64_t> read_tokens;
};

// Reply: (ok, content type, inline body, whether the descriptor is the reply region, memfd size,
// region token (0: none), offset and length in the region); at most one descriptor: the region
// or the body's memfd.
inline constexpr const char* kReplyMessage = "quillbrace.reply";
inline constexpr const char* kReplySignature = "(bsaybtttt)";
struct Reply {
  bool ok = true;
  std::string_view content_type;
  std::span<const std::uint8_t> inline_body;
  bool region_attached = false;
  std::uint64_t memfd_size = 0;
  std::uint64_t token = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A message's parameters, floating, of its signature.
GVariant* encode(const Invoke& invoke);
GVariant* encode(const Reply& reply);

// The fields of a message's parameters, which point into `values`; none when the parameters
// have another shape.
template <typename Fields>
struct Decoded {
  Fields fields;
  std::vector<VariantRef> values;
};
std::optional<Decoded<Invoke>> decode_invoke(GVariant* params);
std::optional<Decoded<Reply>> decode_reply(GVariant* params);

// The message's one descriptor taken out of its list (so that it is closed once used, not when
// the message goes); none when the list holds none or it cannot be taken.
UniqueFd take_descriptor(GUnixFDList* fds);

}  // namespace qb::platform::side_channel
