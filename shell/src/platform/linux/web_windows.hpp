#pragma once
// The app's windows, each with its web view, and the policy that keeps every view on the app's
// origin. The transports, crash recovery and automation find a call's window here.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/committed_address.hpp"
#include "platform/linux/glib_ownership.hpp"
#include "platform/linux/side_channel.hpp"
#include "platform/webview_app.hpp"

namespace qb::platform {

struct WebWindow {
  std::string label;
  GtkWidget* window = nullptr;    // GTK's own, destroyed when it closes
  WebKitWebView* view = nullptr;  // the window's, or `set_aside`'s once the window shows a message
  CommittedAddress committed;
  // Crash recovery's: when the view's web process last ended (monotonic microseconds; 0: never),
  // and the view, kept alive out of the window while the window shows the native message.
  gint64 last_web_process_end = 0;
  GRef<WebKitWebView> set_aside;
  // The side channel's replies that the view's web process has still to read out of the region;
  // shared with the answers still on their way.
  std::shared_ptr<side_channel::Peer> peer = std::make_shared<side_channel::Peer>();
};

class WebWindows {
 public:
  // `page_origin`: the user scripts go only into its documents. `may_navigate`: whether the main
  // frame may go to an address; every other navigation is refused.
  WebWindows(std::string page_origin, std::function<bool(std::string_view)> may_navigate, bool automation);
  WebWindows(const WebWindows&) = delete;
  WebWindows& operator=(const WebWindows&) = delete;

  // A new window whose view shares `context` and `content` (its scripts are added there); it is
  // shown and loaded by `show`, once the other units watch it.
  Result<WebWindow*> add(const WindowOptions& options, WebKitWebContext* context, WebKitUserContentManager* content);
  void show(WebWindow& window, const WindowOptions& options);

  WebWindow* find(std::string_view label) const;
  WebWindow* find(WebKitWebView* view) const;
  // The first window still open: the one whose relay can post to the message channel, and the one
  // automation drives.
  WebWindow* first() const { return windows_.empty() ? nullptr : windows_.front().get(); }

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_window_destroyed(GtkWidget* window, gpointer self);

  std::string page_origin_;
  std::function<bool(std::string_view)> may_navigate_;
  bool automation_;
  std::vector<std::unique_ptr<WebWindow>> windows_;
};

}  // namespace qb::platform
