#pragma once
// The WebKit end of the side channel: the web-process extension is loaded, and each of its user
// messages goes to the side handler, its answer back as the message's reply.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/web_windows.hpp"
#include "platform/webview_app.hpp"

namespace qb::platform {

// The extension sits in a folder beside the executable, wherever the build or the installation
// put both; it defines its object only in documents of `page_origin`. Without it the bridge keeps
// to the IPC scheme.
void load_web_extension(WebKitWebContext* context, const std::string& page_origin);

class SideMessages {
 public:
  explicit SideMessages(const WebWindows& windows) : windows_(windows) {}
  SideMessages(const SideMessages&) = delete;
  SideMessages& operator=(const SideMessages&) = delete;

  void set_handler(SideHandler handler) { handler_ = std::move(handler); }
  void watch(const WebWindow& window);

 private:
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);

  const WebWindows& windows_;
  SideHandler handler_;
};

}  // namespace qb::platform
