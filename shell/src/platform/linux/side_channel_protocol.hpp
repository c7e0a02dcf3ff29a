#pragma once
// What the shell and its web-process extension agree on. A call is one user message to the
// view, answered by one reply. Bytes below kInlineBytes travel inline. From it on a request body
// travels as one sealed memfd, and a reply's bytes as a piece of the shell's reply region (which
// the web process maps once, read-only) or, when the region has no room for them, as one sealed
// memfd. One descriptor a message at most, never more.

#include <cstddef>

#include "platform/shared_bytes.hpp"

namespace qb::platform::side_channel {

inline constexpr const char* kExtensionFile = "libquillbrace-web-extension.so";
inline constexpr const char* kExtensionFolder = "web-extensions";

// Request: (origin of the calling document, command as bytes, headers as JSON text, inline body,
// memfd size, whether the web process holds the reply region mapped, the tokens of the replies it
// has read out of the region since its last request); at most one descriptor. A body over
// kMaxBodyBytes is announced by its size alone.
inline constexpr const char* kInvokeMessage = "quillbrace.invoke";
inline constexpr const char* kInvokeSignature = "(saysaytbat)";
// Reply: (ok, content type, inline body, whether the descriptor is the reply region, memfd size,
// region token (0: none), offset and length in the region); at most one descriptor: the region
// or the body's memfd.
inline constexpr const char* kReplyMessage = "quillbrace.reply";
inline constexpr const char* kReplySignature = "(bsaybtttt)";

inline constexpr std::size_t kInlineBytes = kSmallBytes;
// A memfd can be sparse: the shell takes no body larger than this from the web process (the
// dispatcher's bound for every transport).
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;

}  // namespace qb::platform::side_channel
