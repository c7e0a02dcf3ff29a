// The web-process half of the side channel. In the main frame's default script world, in documents
// of the app's own origin only, it defines one read-only object whose `invoke` sends a call to the
// shell as a user message and answers a promise of [ok, content type, bytes]. A request's bulk
// bytes cross as a sealed memfd (one copy into it). A reply's bytes lie in the shell's reply
// region, mapped here once, read-only, or for the largest in a sealed memfd of their own; either
// way they are copied once into a JS-heap Uint8Array (memory mapped from outside the JS heap is
// never handed to the page). A descriptor or memory that cannot be had fails that one call with a
// text saying what failed; the next call goes the same way.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/text.hpp"
#include "platform/linux/glib_ownership.hpp"
#include "platform/linux/sealed_memfd.hpp"
#include "platform/linux/side_channel_protocol.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/webview_app.hpp"

namespace sc = qb::platform::side_channel;
using qb::Result;
using qb::make_error;
using qb::platform::add_ref;
using qb::platform::adopt;
using qb::platform::GRef;
using qb::platform::UniqueFd;

namespace {

WebKitWebExtension* extension_ = nullptr;
std::string page_origin_;  // the app's own, from the shell

// The shell's reply region, once mapped, and the replies read out of it since the last request
// (the shell uses their room again once it learns of them).
const std::uint8_t* region_ = nullptr;
std::size_t region_size_ = 0;
std::vector<guint64> read_tokens_;

constexpr const char* kFailureType = "text/plain; charset=utf-8";
constexpr const char* kMalformedReply = "malformed reply";

using Text = qb::platform::Owned<char, g_free>;

// What each document's `invoke` knows of its caller: the page and the origin the document
// committed with. A document of another origin never gets the object at all.
struct Caller {
  guint64 page_id;
  std::string origin;
};

struct PendingCall {
  GRef<JSCContext> context;
  GRef<JSCValue> resolve;
  GRef<JSCValue> reject;

  void settle(JSCValue* with, bool ok) {
    adopt(jsc_value_function_call(ok ? resolve.get() : reject.get(), JSC_TYPE_VALUE, with, G_TYPE_NONE));
  }
  void fail(const std::string& text) { settle(adopt(jsc_value_new_string(context.get(), text.c_str())).get(), false); }
  // The call's own failure, as the shell answers one: the page's call fails with `text`, and the
  // bridge keeps to this channel.
  void answer_failure(const std::string& text) {
    auto bytes = adopt(jsc_value_new_typed_array(context.get(), JSC_TYPED_ARRAY_UINT8, text.size()));
    if (!bytes) return fail(text);
    if (!text.empty()) std::memcpy(jsc_value_typed_array_get_data(bytes.get(), nullptr), text.data(), text.size());
    auto answer = adopt(jsc_value_new_array(context.get(), G_TYPE_BOOLEAN, FALSE, G_TYPE_STRING, kFailureType,
                                            JSC_TYPE_VALUE, bytes.get(), G_TYPE_NONE));
    settle(answer.get(), true);
  }
};

void keep_settlers(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  call->resolve = add_ref(resolve);
  call->reject = add_ref(reject);
}

// Maps the region the shell sent; the descriptor goes, the mapping stays for the process's life.
Result<void> map_region(UniqueFd fd) {
  QB_TRY_ASSIGN(const std::uint64_t size, qb::platform::check_reply_region(fd.get()));
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (mapped == MAP_FAILED) return qb::platform::errno_failure("mmap of the reply region");
  if (region_) munmap(const_cast<std::uint8_t*>(region_), region_size_);  // sent again: the newer one counts
  region_ = static_cast<const std::uint8_t*>(mapped);
  region_size_ = size;
  return {};
}

// The reply's bytes lie in one place at most: inline, in the region (whose descriptor it may
// bring) or in the one memfd it brings.
bool well_formed(const sc::Reply& reply, int descriptors) {
  const bool from_region = reply.token != 0, from_memfd = descriptors == 1 && !reply.region_attached;
  return descriptors <= 1 && (descriptors == 1) == (reply.region_attached || reply.memfd_size != 0) &&
         (!reply.region_attached || from_region) &&
         int(from_region) + int(from_memfd) + int(!reply.inline_body.empty()) <= 1;
}

// A Uint8Array of the JS heap holding the bytes of a well-formed reply, or what failed.
Result<GRef<JSCValue>> reply_bytes(JSCContext* context, const sc::Reply& reply, GUnixFDList* fds) {
  const int count = fds ? g_unix_fd_list_get_length(fds) : 0;
  const bool from_region = reply.token != 0, from_memfd = count == 1 && !reply.region_attached;
  UniqueFd fd;
  if (count == 1) {
    fd = sc::take_descriptor(fds);
    if (!fd) return make_error("the reply's descriptor did not arrive");
  }
  if (reply.region_attached) QB_TRY(map_region(std::move(fd)));
  if (from_memfd) QB_TRY(qb::platform::check_sealed_memfd(fd.get(), reply.memfd_size));
  if (from_region && (!region_ || reply.offset > region_size_ || reply.length > region_size_ - reply.offset))
    return make_error(region_ ? "the reply lies outside the reply region" : "the reply region is not mapped");
  const gsize size = from_memfd ? reply.memfd_size : from_region ? reply.length : reply.inline_body.size();
  auto array = adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
  if (!array) return make_error("no memory for the reply's " + std::to_string(size) + " bytes");
  void* into = size ? jsc_value_typed_array_get_data(array.get(), nullptr) : nullptr;
  if (from_memfd) {
    QB_TRY(qb::platform::pread_all(fd.get(), into, size));
  } else if (from_region && size) {
    qb::platform::copy_all(into, region_ + reply.offset, size);
  } else if (size) {
    std::memcpy(into, reply.inline_body.data(), size);
  }
  return array;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto call = qb::platform::take_back<PendingCall>(data);
  GError* error = nullptr;
  auto reply = adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
  if (!reply) {
    call->fail(error ? error->message : "the shell did not answer");
    g_clear_error(&error);
    return;
  }
  std::optional<sc::Decoded<sc::Reply>> decoded;
  if (g_strcmp0(webkit_user_message_get_name(reply.get()), sc::kReplyMessage) == 0)
    decoded = sc::decode_reply(webkit_user_message_get_parameters(reply.get()));
  if (!decoded) return call->fail(kMalformedReply);
  const sc::Reply& shape = decoded->fields;
  if (shape.token) read_tokens_.push_back(shape.token);  // read or not, this reply is done with it
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply.get());
  if (!well_formed(shape, fds ? g_unix_fd_list_get_length(fds) : 0)) return call->fail(kMalformedReply);
  auto bytes = reply_bytes(call->context.get(), shape, fds);
  if (!bytes.ok()) return call->answer_failure("the reply could not be read: " + bytes.error());
  auto answer = adopt(jsc_value_new_array(call->context.get(), G_TYPE_BOOLEAN, gboolean{shape.ok}, G_TYPE_STRING,
                                          std::string(shape.content_type).c_str(), JSC_TYPE_VALUE, bytes->get(),
                                          G_TYPE_NONE));
  call->settle(answer.get(), true);
}

JSCValue* throw_type_error(JSCContext* context, const char* text) {
  jsc_context_throw_with_name(context, "TypeError", text);
  return jsc_value_new_undefined(context);
}

// The string's UTF-8 text up to its first NUL, or none when it has no valid form (a message
// carries only valid UTF-8).
Text utf8_of(JSCValue* value) {
  Text text(jsc_value_to_string(value));
  if (text && !qb::is_valid_utf8(text.get())) text.reset();
  return text;
}

// The whole UTF-8 text of a string, NUL characters included; none when it has no valid form.
qb::platform::BytesRef utf8_bytes_of(JSCValue* value) {
  qb::platform::BytesRef bytes(jsc_value_to_string_as_bytes(value));
  gsize size = 0;
  const char* text = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
  if (bytes && !qb::is_valid_utf8(std::string_view(text, size))) bytes.reset();
  return bytes;
}

// invoke(command, headersJson, body): body is a string (sent as its UTF-8 bytes), a typed array
// or undefined.
JSCValue* side_invoke(GPtrArray* args, gpointer data) {
  JSCContext* context = jsc_context_get_current();
  const auto& caller = *static_cast<Caller*>(data);
  if (args->len < 2) return throw_type_error(context, "invoke(command, headers, body)");
  auto* command = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* headers = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  JSCValue* body = args->len > 2 ? static_cast<JSCValue*>(g_ptr_array_index(args, 2)) : nullptr;
  if (!jsc_value_is_string(command) || !jsc_value_is_string(headers))
    return throw_type_error(context, "the command and the headers must be strings");
  auto command_bytes = utf8_bytes_of(command);
  Text headers_text = utf8_of(headers);
  if (!command_bytes || !headers_text) return throw_type_error(context, "the command and the headers must be text");

  Text text;
  const void* data_ptr = nullptr;
  gsize size = 0;
  if (body && jsc_value_is_string(body)) {
    text = utf8_of(body);
    if (!text) return throw_type_error(context, "the body must be text");
    size = std::strlen(text.get());
    data_ptr = text.get();
  } else if (body && jsc_value_is_typed_array(body)) {
    size = jsc_value_typed_array_get_size(body);
    data_ptr = size ? jsc_value_typed_array_get_data(body, nullptr) : nullptr;
  } else if (body && !jsc_value_is_undefined(body) && !jsc_value_is_null(body)) {
    return throw_type_error(context, "the body must be a string or a typed array");
  }

  auto call = std::make_unique<PendingCall>();
  call->context = add_ref(context);
  JSCValue* promise = jsc_value_new_promise(context, keep_settlers, call.get());

  GRef<GUnixFDList> fds;
  sc::Invoke invoke;
  if (size > sc::kMaxBodyBytes) {
    invoke.memfd_size = size;  // not copied: the shell refuses it by its size and says so
  } else if (size >= sc::kInlineBytes) {
    auto fd = qb::platform::sealed_memfd_from(data_ptr, size);
    if (!fd.ok()) {
      call->answer_failure("the request body could not be sent: " + fd.error());
      return promise;
    }
    int taken = fd->release();
    fds = adopt(g_unix_fd_list_new_from_array(&taken, 1));  // takes the descriptor
    invoke.memfd_size = size;
  } else {
    invoke.inline_body = {static_cast<const std::uint8_t*>(data_ptr), size};
  }

  gsize command_size = 0;
  const auto* command_data = static_cast<const std::uint8_t*>(g_bytes_get_data(command_bytes.get(), &command_size));
  invoke.origin = caller.origin;
  invoke.command = {command_data, command_size};
  invoke.headers_json = headers_text.get();
  invoke.holds_region = region_ != nullptr;
  invoke.read_tokens = read_tokens_;
  GVariant* params = sc::encode(invoke);
  read_tokens_.clear();
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(sc::kInvokeMessage, params, fds.get());

  WebKitWebPage* page = webkit_web_extension_get_page(extension_, caller.page_id);
  if (!page) {
    adopt(WEBKIT_USER_MESSAGE(g_object_ref_sink(message)));
    call->fail("the page is gone");
    return promise;
  }
  // Takes the floating message; the call is freed once its reply came.
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call.release());
  return promise;
}

void define_read_only(JSCValue* object, const char* name, JSCValue* value) {
  jsc_value_object_define_property_data(object, name, static_cast<JSCValuePropertyFlags>(0), value);
}

// The app's documents are exactly those whose address starts with its origin and a "/" (the
// authority ends there); the frame's address is that of the document being set up.
bool of_app_origin(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  return uri && !page_origin_.empty() && g_str_has_prefix(uri, (page_origin_ + "/").c_str());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || !of_app_origin(frame)) return;
  auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto window = adopt(jsc_context_get_global_object(context.get()));
  auto side = adopt(jsc_value_new_object(context.get(), nullptr, nullptr));
  auto caller = qb::platform::hand_over(std::make_unique<Caller>(Caller{webkit_web_page_get_id(page), page_origin_}));
  auto invoke = adopt(jsc_value_new_function_variadic(context.get(), "invoke", G_CALLBACK(side_invoke), caller.data,
                                                      caller.notify, JSC_TYPE_VALUE));
  define_read_only(side.get(), "invoke", invoke.get());
  define_read_only(window.get(), qb::platform::kSideObjectName.data(), side.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  extension_ = extension;
  auto* origin = const_cast<GVariant*>(user_data);
  if (origin && g_variant_is_of_type(origin, G_VARIANT_TYPE_STRING)) page_origin_ = g_variant_get_string(origin, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
