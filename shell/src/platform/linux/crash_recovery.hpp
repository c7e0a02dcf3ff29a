#pragma once
// Without its web process a view stays blank: its page is reloaded once, and when the new process
// ends too within a short time, the window says so instead of reloading in a loop.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/web_windows.hpp"

namespace qb::platform {

class CrashRecovery {
 public:
  // `end_after_load` (test hosts only): the first this many times a page has loaded, its web
  // process is ended.
  CrashRecovery(const WebWindows& windows, std::string application_name, int end_after_load)
      : windows_(windows), application_name_(std::move(application_name)), end_after_load_(end_after_load) {}
  CrashRecovery(const CrashRecovery&) = delete;
  CrashRecovery& operator=(const CrashRecovery&) = delete;

  void watch(const WebWindow& window);

 private:
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void end_web_process_after_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void show_message(WebWindow& window);

  const WebWindows& windows_;
  std::string application_name_;
  int end_after_load_;
  int ends_done_ = 0;
};

}  // namespace qb::platform
