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
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "framework/bridge_script.hpp"
#include "platform/linux/sealed_memfd.hpp"
#include "platform/linux/side_channel_protocol.hpp"

namespace sc = qb::platform::side_channel;

namespace {

WebKitWebExtension* extension_ = nullptr;
std::string page_origin_;  // the app's own, from the shell

// The shell's reply region, once mapped, and the replies read out of it since the last request
// (the shell uses their room again once it learns of them).
const std::uint8_t* region_ = nullptr;
std::size_t region_size_ = 0;
std::vector<guint64> read_tokens_;

constexpr const char* kFailureType = "text/plain; charset=utf-8";

std::string os_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// What each document's `invoke` knows of its caller: the page and the origin the document
// committed with. A document of another origin never gets the object at all.
struct Caller {
  guint64 page_id;
  std::string origin;
};

struct PendingCall {
  JSCContext* context = nullptr;
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;

  ~PendingCall() {
    g_clear_object(&resolve);
    g_clear_object(&reject);
    g_clear_object(&context);
  }
  void settle(JSCValue* with, bool ok) {
    JSCValue* result = jsc_value_function_call(ok ? resolve : reject, JSC_TYPE_VALUE, with, G_TYPE_NONE);
    g_clear_object(&result);
  }
  void fail(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    settle(value, false);
    g_object_unref(value);
  }
  // The call's own failure, as the shell answers one: the page's call fails with `text`, and the
  // bridge keeps to this channel.
  void answer_failure(const std::string& text) {
    JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, text.size());
    if (!bytes) return fail(text);
    if (!text.empty()) std::memcpy(jsc_value_typed_array_get_data(bytes, nullptr), text.data(), text.size());
    JSCValue* answer = jsc_value_new_array(context, G_TYPE_BOOLEAN, FALSE, G_TYPE_STRING, kFailureType, JSC_TYPE_VALUE,
                                           bytes, G_TYPE_NONE);
    settle(answer, true);
    g_object_unref(answer);
    g_object_unref(bytes);
  }
};

void keep_settlers(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  call->resolve = JSC_VALUE(g_object_ref(resolve));
  call->reject = JSC_VALUE(g_object_ref(reject));
}

// Maps the region the shell sent; the descriptor goes, the mapping stays for the process's life.
bool map_region(int fd, std::string& error) {
  std::uint64_t size = qb::platform::check_reply_region(fd, error);
  void* mapped = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (size && mapped == MAP_FAILED) error = os_text("mmap of the reply region");
  close(fd);
  if (mapped == MAP_FAILED) return false;
  if (region_) munmap(const_cast<std::uint8_t*>(region_), region_size_);  // sent again: the newer one counts
  region_ = static_cast<const std::uint8_t*>(mapped);
  region_size_ = size;
  return true;
}

struct ReplyShape {
  GVariant* inline_body;
  bool region_attached;
  guint64 memfd_size, token, offset, length;
};

// A Uint8Array of the JS heap holding the reply's bytes, or none with `error` saying what failed.
JSCValue* reply_bytes(JSCContext* context, const ReplyShape& reply, GUnixFDList* fds, std::string& error) {
  gsize inline_size = 0;
  const void* inline_data = g_variant_get_fixed_array(reply.inline_body, &inline_size, 1);
  if (reply.token) read_tokens_.push_back(reply.token);  // read or not, this reply is done with it
  int count = fds ? g_unix_fd_list_get_length(fds) : 0;
  const bool from_region = reply.token != 0, from_memfd = count == 1 && !reply.region_attached;
  if (count > 1 || (count == 1) != (reply.region_attached || reply.memfd_size != 0) ||
      (reply.region_attached && !from_region) || int(from_region) + int(from_memfd) + int(inline_size != 0) > 1) {
    error = "malformed reply";
    return nullptr;
  }
  int fd = -1;
  if (count == 1) {
    gint taken = 0;
    gint* stolen = g_unix_fd_list_steal_fds(fds, &taken);
    fd = taken == 1 ? stolen[0] : -1;
    g_free(stolen);
    if (fd < 0) {
      error = "the reply's descriptor did not arrive";
      return nullptr;
    }
  }
  if (reply.region_attached && !map_region(fd, error)) return nullptr;
  if (from_memfd) {
    error = qb::platform::check_sealed_memfd(fd, reply.memfd_size);
    if (!error.empty()) {
      close(fd);
      return nullptr;
    }
  }
  if (from_region && (!region_ || reply.offset > region_size_ || reply.length > region_size_ - reply.offset)) {
    error = region_ ? "the reply lies outside the reply region" : "the reply region is not mapped";
    return nullptr;
  }
  gsize size = from_memfd ? reply.memfd_size : from_region ? reply.length : inline_size;
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
  if (!array) {
    if (fd >= 0) close(fd);
    error = "no memory for the reply's " + std::to_string(size) + " bytes";
    return nullptr;
  }
  void* into = size ? jsc_value_typed_array_get_data(array, nullptr) : nullptr;
  bool ok = true;
  if (from_memfd) {
    ok = qb::platform::pread_all(fd, into, size, error);
    close(fd);
  } else if (from_region && size) {
    qb::platform::copy_all(into, region_ + reply.offset, size);
  } else if (size) {
    std::memcpy(into, inline_data, size);
  }
  if (!ok) g_clear_object(&array);
  return array;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    call->fail(error ? error->message : "the shell did not answer");
    g_clear_error(&error);
    delete call;
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply);
  if (g_strcmp0(webkit_user_message_get_name(reply), sc::kReplyMessage) != 0 || !params ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE(sc::kReplySignature))) {
    call->fail("malformed reply");
  } else {
    gboolean ok = FALSE, attached = FALSE;
    const char* content_type = nullptr;
    ReplyShape shape{};
    g_variant_get(params, "(b&s@aybtttt)", &ok, &content_type, &shape.inline_body, &attached, &shape.memfd_size,
                  &shape.token, &shape.offset, &shape.length);
    shape.region_attached = attached;
    std::string failure;
    JSCValue* bytes = reply_bytes(call->context, shape, webkit_user_message_get_fd_list(reply), failure);
    g_variant_unref(shape.inline_body);
    if (!bytes && failure == "malformed reply") {
      call->fail(failure);
    } else if (!bytes) {
      call->answer_failure("the reply could not be read: " + failure);
    } else {
      JSCValue* answer = jsc_value_new_array(call->context, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, content_type,
                                             JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
      call->settle(answer, true);
      g_object_unref(answer);
      g_object_unref(bytes);
    }
  }
  g_object_unref(reply);
  delete call;
}

JSCValue* throw_type_error(JSCContext* context, const char* text) {
  jsc_context_throw_with_name(context, "TypeError", text);
  return jsc_value_new_undefined(context);
}

// The string's UTF-8 text, or none when it has no valid form (a message carries only valid UTF-8).
char* utf8_of(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  if (text && !g_utf8_validate(text, -1, nullptr)) g_clear_pointer(&text, g_free);
  return text;
}

// The whole UTF-8 text of a string, NUL characters included; none when it has no valid form.
GBytes* utf8_bytes_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* text = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  // GLib counts a NUL as invalid, so each run between NULs is checked on its own.
  for (gsize at = 0; bytes && at < size;) {
    const void* nul = std::memchr(text + at, '\0', size - at);
    gsize run = nul ? static_cast<gsize>(static_cast<const char*>(nul) - (text + at)) : size - at;
    if (!g_utf8_validate_len(text + at, run, nullptr)) g_clear_pointer(&bytes, g_bytes_unref);
    at += run + 1;
  }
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
  g_autoptr(GBytes) command_bytes = utf8_bytes_of(command);
  g_autofree char* headers_text = utf8_of(headers);
  if (!command_bytes || !headers_text) return throw_type_error(context, "the command and the headers must be text");

  GBytes* text = nullptr;
  const void* data_ptr = nullptr;
  gsize size = 0;
  if (body && jsc_value_is_string(body)) {
    char* utf8 = utf8_of(body);
    if (!utf8) return throw_type_error(context, "the body must be text");
    size = std::strlen(utf8);
    text = g_bytes_new_take(utf8, size);
    data_ptr = g_bytes_get_data(text, nullptr);
  } else if (body && jsc_value_is_typed_array(body)) {
    size = jsc_value_typed_array_get_size(body);
    data_ptr = size ? jsc_value_typed_array_get_data(body, nullptr) : nullptr;
  } else if (body && !jsc_value_is_undefined(body) && !jsc_value_is_null(body)) {
    return throw_type_error(context, "the body must be a string or a typed array");
  }

  auto* call = new PendingCall;
  call->context = JSC_CONTEXT(g_object_ref(context));
  JSCValue* promise = jsc_value_new_promise(context, keep_settlers, call);

  GUnixFDList* fds = nullptr;
  guint64 memfd_size = 0;
  GVariant* inline_body = nullptr;
  if (size > sc::kMaxBodyBytes) {
    // Not copied: the shell refuses it by its size and says so.
    memfd_size = size;
    inline_body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  } else if (size >= sc::kInlineBytes) {
    std::string error;
    int fd = qb::platform::sealed_memfd_from(data_ptr, size, error);
    if (fd < 0) {
      if (text) g_bytes_unref(text);
      call->answer_failure("the request body could not be sent: " + error);
      delete call;
      return promise;
    }
    fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    memfd_size = size;
    inline_body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  } else {
    inline_body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data_ptr, size, 1);
  }
  if (text) g_bytes_unref(text);

  gsize command_size = 0;
  const void* command_data = g_bytes_get_data(command_bytes, &command_size);
  GVariant* command_value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, command_data, command_size, 1);
  GVariant* read = g_variant_new_fixed_array(G_VARIANT_TYPE_UINT64, read_tokens_.data(), read_tokens_.size(),
                                             sizeof(guint64));
  read_tokens_.clear();
  GVariant* params = g_variant_new("(s@ays@aytb@at)", caller.origin.c_str(), command_value, headers_text, inline_body,
                                   memfd_size, region_ != nullptr, read);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(sc::kInvokeMessage, params, fds);
  if (fds) g_object_unref(fds);

  WebKitWebPage* page = webkit_web_extension_get_page(extension_, caller.page_id);
  if (!page) {
    g_object_ref_sink(message);
    g_object_unref(message);
    call->fail("the page is gone");
    delete call;
    return promise;
  }
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);  // takes the floating message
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
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* side = jsc_value_new_object(context, nullptr, nullptr);
  auto* caller = new Caller{webkit_web_page_get_id(page), page_origin_};
  JSCValue* invoke = jsc_value_new_function_variadic(
      context, "invoke", G_CALLBACK(side_invoke), caller, [](gpointer c) { delete static_cast<Caller*>(c); },
      JSC_TYPE_VALUE);
  define_read_only(side, "invoke", invoke);
  define_read_only(window, qb::framework::kSideObjectName.data(), side);
  g_object_unref(invoke);
  g_object_unref(side);
  g_object_unref(window);
  g_object_unref(context);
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
