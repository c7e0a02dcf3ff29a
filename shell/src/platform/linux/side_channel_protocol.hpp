#pragma once
// What the shell and its web-process extension agree on. A call is one user message to the
// view, answered by one reply; bytes of a body travel inline below kInlineBytes, from it on as one
// sealed memfd (one descriptor a message, never more).

#include <cstddef>

#include "platform/shared_bytes.hpp"

namespace qb::platform::side_channel {

inline constexpr const char* kExtensionFile = "libquillbrace-web-extension.so";
inline constexpr const char* kExtensionFolder = "web-extensions";

// Request: (origin of the calling document, command as bytes, headers as JSON text, inline body,
// memfd size); at most one descriptor. A body over kMaxBodyBytes is announced by its size alone.
inline constexpr const char* kInvokeMessage = "quillbrace.invoke";
inline constexpr const char* kInvokeSignature = "(saysayt)";
// Reply: (ok, content type, inline body, memfd size); at most one descriptor.
inline constexpr const char* kReplyMessage = "quillbrace.reply";
inline constexpr const char* kReplySignature = "(bsayt)";

inline constexpr std::size_t kInlineBytes = kSmallBytes;
// A memfd can be sparse: the shell takes no body larger than this from the web process (the
// dispatcher's bound for every transport).
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;

}  // namespace qb::platform::side_channel
