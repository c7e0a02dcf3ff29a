/*
 * Turns Invoke and Reply into GVariant tuples of kInvokeSignature and kReplySignature and back.
 * Encoding builds new floating variants and copies the byte and token arrays into them. Decoding
 * checks the type first, then hands out fields that are views into the variant and its children,
 * kept alive by the references in Decoded::values. take_descriptor moves descriptors out of a
 * GUnixFDList so the caller owns them.
 */
#include "platform/linux/side_channel_protocol.hpp"

#include <string>

namespace qb::platform::side_channel {

namespace {
GVariant* byte_array(std::span<const std::uint8_t> bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// g_variant_get_fixed_array needs sizeof(T) to match the array's element size: uint8_t for ay,
// uint64_t for at.
template <typename T>
std::span<const T> elements(GVariant* array) {
  gsize count = 0;
  const auto* data = static_cast<const T*>(g_variant_get_fixed_array(array, &count, sizeof(T)));
  return {data, count};
}
}  // namespace

GVariant* encode(const Invoke& invoke) {
  GVariant* tokens = g_variant_new_fixed_array(G_VARIANT_TYPE_UINT64, invoke.read_tokens.data(),
                                               invoke.read_tokens.size(), sizeof(guint64));
  // The temporaries from std::string give the string_views a terminating null, and live until
  // g_variant_new has copied them; the floating @-arguments are consumed by the tuple.
  return g_variant_new("(s@ays@aytb@at)", std::string(invoke.origin).c_str(), byte_array(invoke.command),
                       std::string(invoke.headers_json).c_str(), byte_array(invoke.inline_body),
                       guint64{invoke.memfd_size}, gboolean{invoke.holds_region}, tokens);
}

GVariant* encode(const Reply& reply) {
  return g_variant_new("(bs@aybtttt)", gboolean{reply.ok}, std::string(reply.content_type).c_str(),
                       byte_array(reply.inline_body), gboolean{reply.region_attached}, guint64{reply.memfd_size},
                       guint64{reply.token}, guint64{reply.offset}, guint64{reply.length});
}

std::optional<Decoded<Invoke>> decode_invoke(GVariant* params) {
  // The type check is what lets the format string below be trusted; any other shape is answered
  // with nullopt.
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kInvokeSignature))) return std::nullopt;
  const char* origin = nullptr;
  const char* headers = nullptr;
  GVariant* command = nullptr;
  GVariant* inline_body = nullptr;
  GVariant* read_tokens = nullptr;
  guint64 memfd_size = 0;
  gboolean holds_region = FALSE;
  // &s strings point into params, which is why params is referenced first; @ay and @at give new
  // references to the child arrays, kept in values so the spans stay valid.
  g_variant_get(params, "(&s@ay&s@aytb@at)", &origin, &command, &headers, &inline_body, &memfd_size, &holds_region,
                &read_tokens);
  Decoded<Invoke> out;
  out.values.emplace_back(g_variant_ref(params));  // the strings point into it
  out.values.emplace_back(command);
  out.values.emplace_back(inline_body);
  out.values.emplace_back(read_tokens);
  out.fields = {origin,     elements<std::uint8_t>(command), headers, elements<std::uint8_t>(inline_body),
                memfd_size, holds_region != FALSE,           elements<std::uint64_t>(read_tokens)};
  return out;
}

std::optional<Decoded<Reply>> decode_reply(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kReplySignature))) return std::nullopt;
  gboolean ok = FALSE, region_attached = FALSE;
  const char* content_type = nullptr;
  GVariant* inline_body = nullptr;
  Decoded<Reply> out;
  auto& f = out.fields;
  // The integers are read straight into the fields; the flags need gboolean temporaries because
  // gboolean is an int, not a bool.
  g_variant_get(params, "(b&s@aybtttt)", &ok, &content_type, &inline_body, &region_attached, &f.memfd_size, &f.token,
                &f.offset, &f.length);
  out.values.emplace_back(g_variant_ref(params));
  out.values.emplace_back(inline_body);
  f.ok = ok != FALSE;
  f.content_type = content_type;
  f.inline_body = elements<std::uint8_t>(inline_body);
  f.region_attached = region_attached != FALSE;
  return out;
}

UniqueFd take_descriptor(GUnixFDList* fds) {
  if (!fds || g_unix_fd_list_get_length(fds) == 0) return {};
  gint taken = 0;
  gint* stolen = g_unix_fd_list_steal_fds(fds, &taken);
  UniqueFd fd;
  for (gint i = 0; i < taken; ++i) {
    // Every stolen descriptor is owned here; with more than one, each is closed as `each` goes and
    // an empty UniqueFd is returned.
    UniqueFd each(stolen[i]);  // more than one: none is used
    if (taken == 1) fd = std::move(each);
  }
  // Frees only the array; the descriptors were already handed to UniqueFd.
  g_free(stolen);
  return fd;
}

}  // namespace qb::platform::side_channel
