/*
 * Lets WebDriver automation drive the shell. The constructor allows automation on the web context.
 * When a session starts, on_started names the application and answers each request for a new web
 * view with the first window's view. The WebWindows is held by reference and read only when a view
 * is asked for, so it must outlive this object.
 */
#include "platform/linux/automation.hpp"

#include "platform/linux/glib_ownership.hpp"

namespace qb::platform {

Automation::Automation(WebKitWebContext* context, std::string application_name, const WebWindows& windows)
    : application_name_(std::move(application_name)), windows_(windows) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The Automation itself is the signal's user data, so it must outlive the context.
  g_signal_connect(context, "automation-started", G_CALLBACK(on_started), this);
}

void Automation::on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* automation = static_cast<Automation*>(self);
  Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), automation->application_name_.c_str());
  // The version is fixed at 0.1.0 whatever the application.
  webkit_application_info_set_version(info.get(), 0, 1, 0);
  webkit_automation_session_set_application_info(session, info.get());
  // A session's request for a new view gets the first window's view, or null when there is no
  // window.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     auto* window = static_cast<Automation*>(self)->windows_.first();
                     return window ? window->view : nullptr;
                   }), automation);
}

}  // namespace qb::platform
