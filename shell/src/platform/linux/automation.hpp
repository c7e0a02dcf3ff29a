#pragma once
// WebDriver automation of the window (test hosts): a session that starts drives the first window.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/web_windows.hpp"

namespace qb::platform {

class Automation {
 public:
  // `application_name` is also the automation browser's name.
  Automation(WebKitWebContext* context, std::string application_name, const WebWindows& windows);
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

 private:
  static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  std::string application_name_;
  const WebWindows& windows_;
};

}  // namespace qb::platform
