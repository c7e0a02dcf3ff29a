/*
 * Watches each window's web view for the end of its web process. The first end is logged and the
 * page reloaded from the main loop. An end within 30 seconds of the previous one takes the view
 * out of the window and shows a message in its place. Every end also tells the window's committed
 * address and peer that the process is gone. On test hosts the web process can be ended after the
 * first loads, counted across all watched windows together.
 */
#include "platform/linux/crash_recovery.hpp"

#include <iostream>

namespace qb::platform {

namespace {
// A page whose web process ends twice within this time is not reloaded again.
constexpr gint64 kWebProcessRetryWindow = 30 * G_USEC_PER_SEC;

// Gives a phrase for the log line; the last one covers any reason the switch does not list.
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended on request";
  }
  return "for an unknown reason";
}
}  // namespace

void CrashRecovery::watch(const WebWindow& window) {
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // load-changed is connected only when ending after load was asked for.
  if (end_after_load_ > 0) g_signal_connect(window.view, "load-changed", G_CALLBACK(end_web_process_after_load), this);
}

void CrashRecovery::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* recovery = static_cast<CrashRecovery*>(self);
  auto* window = recovery->windows_.find(view);
  if (!window) return;
  window->committed.on(CommittedAddress::Event::process_ended, "");
  window->peer->forget();
  if (window->set_aside) return;  // the window shows the message already
  const gint64 now = g_get_monotonic_time();
  // again holds only when an earlier end was recorded (0 means none) and lies within the window:
  // ends at 10 s and 25 s give again, 10 s and 45 s do not.
  const bool again = window->last_web_process_end != 0 && now - window->last_web_process_end < kWebProcessRetryWindow;
  window->last_web_process_end = now;
  std::cerr << "the page of window `" << window->label << "` stopped: " << termination_text(reason)
            << (again ? "; it stopped again too soon, so the window shows a message" : "; reloading it") << std::endl;
  if (again) return recovery->show_message(*window);
  // Not from inside the signal: the view is still tearing the old process down.
  post_to_main_loop([view = std::shared_ptr(add_ref(view))] { webkit_web_view_reload(view.get()); });
}

void CrashRecovery::show_message(WebWindow& window) {
  // The view stays alive (automation and the window's entry still refer to it), only out of the window.
  window.set_aside = add_ref(window.view);
  // set_aside also makes every later end of this window's process return before logging or
  // reloading.
  gtk_container_remove(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
  std::string text = "The page of " + application_name_ + " stopped working twice in a short time.\n"
                     "Close this window and start " + application_name_ + " again.";
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 32);
  gtk_widget_set_margin_end(label, 32);
  gtk_container_add(GTK_CONTAINER(window.window), label);
  gtk_widget_show(label);
}

void CrashRecovery::end_web_process_after_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* recovery = static_cast<CrashRecovery*>(self);
  // Only finished loads count, and only until end_after_load_ ends have been done.
  if (event != WEBKIT_LOAD_FINISHED || recovery->ends_done_ >= recovery->end_after_load_) return;
  ++recovery->ends_done_;
  webkit_web_view_terminate_web_process(view);
}

}  // namespace qb::platform
