#pragma once
// The WebKit end of the script-message channel: each message posted by the relay goes to the
// handler, and its answer back as the message's reply.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/web_windows.hpp"
#include "platform/webview_app.hpp"

namespace qb::platform {

// The script world of the message channel: page scripts cannot reach it, so its one script, the
// relay, is the only one that can post to the channel.
inline constexpr const char* kChannelWorld = "quillbrace-channel";

class ScriptChannel {
 public:
  explicit ScriptChannel(const WebWindows& windows) : windows_(windows) {}
  ScriptChannel(const ScriptChannel&) = delete;
  ScriptChannel& operator=(const ScriptChannel&) = delete;

  void listen(WebKitUserContentManager* content, const std::string& name, MessageHandler handler);

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);

  const WebWindows& windows_;
  MessageHandler handler_;
};

}  // namespace qb::platform
