#include "platform/linux/script_channel.hpp"

#include <memory>
#include <utility>

namespace qb::platform {

namespace {
using ScriptReply = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// A message that its handler drops without answering is ended with an error on the main loop,
// instead of staying open in the web view until the page goes.
struct PendingScriptReply {
  ScriptReply reply;
  GRef<JSCContext> context;
  PendingScriptReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(add_ref(c)) {}
  PendingScriptReply(const PendingScriptReply&) = delete;
  ~PendingScriptReply() {
    post_to_main_loop([reply = std::shared_ptr(std::move(reply)), context = std::shared_ptr(std::move(context))] {
      if (reply) webkit_script_message_reply_return_error_message(reply.get(), "ended without an answer");
    });
  }
};

// The body as its UTF-8 text, refused when it has more than `limit` code units or bytes.
BodyRead read_body(JSCValue* body, std::size_t limit) {
  if (!jsc_value_is_string(body)) return BodyRead::of({});
  auto length = adopt(jsc_value_object_get_property(body, "length"));
  const double units = length ? jsc_value_to_double(length.get()) : 0;
  if (units > static_cast<double>(limit)) return BodyRead::larger();
  BytesRef text(jsc_value_to_string_as_bytes(body));
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(text.get(), &size));
  return size > limit ? BodyRead::larger() : BodyRead::of(Bytes(data, data + size));
}
}  // namespace

void ScriptChannel::listen(WebKitUserContentManager* content, const std::string& name, MessageHandler handler) {
  handler_ = std::move(handler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), kChannelWorld);
  std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
}

gboolean ScriptChannel::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                          gpointer self) {
  auto* channel = static_cast<ScriptChannel*>(self);
  ScriptMessage message;
  // The body is taken out first, so that what is read before the call is let through is small.
  if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "body")) {
    std::shared_ptr<JSCValue> body = adopt(jsc_value_object_get_property(value, "body"));
    jsc_value_object_delete_property(value, "body");
    message.body = [body](std::size_t limit) { return read_body(body.get(), limit); };
  }
  char* json = jsc_value_to_json(value, 0);
  message.head_json = json ? json : "null";
  g_free(json);
  // The channel names no view; the one window's view is the only one whose relay can post.
  if (auto* window = channel->windows_.first()) {
    message.window_label = window->label;
    message.committed_uri = window->committed.address();
  }
  auto pending = std::make_shared<PendingScriptReply>(reply, jsc_value_get_context(value));
  channel->handler_(std::move(message), [pending](std::string json_reply) {
    ScriptReply reply = std::move(pending->reply);
    if (!reply) return;
    auto answer = adopt(jsc_value_new_from_json(pending->context.get(), json_reply.c_str()));
    webkit_script_message_reply_return_value(reply.get(), answer.get());
  });
  return TRUE;
}

}  // namespace qb::platform
