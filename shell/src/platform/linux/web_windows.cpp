/*
 * Creates and tracks the app's windows, each a GTK toplevel holding one web view. `add` builds
 * both, adds the window's scripts to the shared content manager and connects the signals; the
 * caller then calls `show` to display the window and load its address. Load events go to each
 * window's `committed` tracker. Navigation decisions go through `may_navigate_`. The entry is
 * destroyed when its GTK window is, and GTK's main loop is told to quit once the last entry is
 * gone.
 */
#include "platform/linux/web_windows.hpp"

#include <algorithm>

#include "platform/linux/script_channel.hpp"

namespace qb::platform {

namespace {
using UserScript = Owned<WebKitUserScript, webkit_user_script_unref>;

// Injected into the top frame at document start, in documents of the app's origin only; into the
// page's world, or into `world` when one is named.
void add_scripts(WebKitUserContentManager* content, const std::vector<std::string>& scripts, const char* world,
                 const std::string& page_origin) {
  // The pattern covers every path under the origin, and the allow list ends with the NULL that
  // WebKit expects.
  const std::string app_documents = page_origin + "/*";
  const gchar* const allow_list[] = {app_documents.c_str(), nullptr};
  for (const auto& script : scripts) {
    // A new script object is made for each source; the content manager holds its own reference,
    // and `UserScript` drops this one at the end of the iteration.
    UserScript user_script(
        world ? webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list,
                                                 nullptr)
              : webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(content, user_script.get());
  }
}
}  // namespace

WebWindows::WebWindows(std::string page_origin, std::function<bool(std::string_view)> may_navigate, bool automation)
    : page_origin_(std::move(page_origin)), may_navigate_(std::move(may_navigate)), automation_(automation) {}

Result<WebWindow*> WebWindows::add(const WindowOptions& o, WebKitWebContext* context,
                                   WebKitUserContentManager* content) {
  // Checked before anything is built, so a label finds at most one window.
  if (find(o.label)) return make_error("a webview with label `" + o.label + "` already exists");
  add_scripts(content, o.user_scripts, nullptr, page_origin_);
  add_scripts(content, o.channel_scripts, kChannelWorld, page_origin_);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                            nullptr));
  if (!view) return make_error("failed to create the web view");
  auto* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, o.devtools);
  webkit_settings_set_enable_javascript(settings, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return make_error("failed to create the window");
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  gtk_window_set_resizable(GTK_WINDOW(window), o.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), o.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), o.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), o.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), o.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window), o.focus);
  if (o.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // Guards against a missing or empty icon; the row stride is four bytes a pixel, because the data
  // is 8-bit RGB with alpha.
  if (o.icon_rgba && o.icon_width > 0 && o.icon_height > 0) {
    // The pixel data is constant for the life of the process, so it is referred to, not copied.
    auto icon = adopt(gdk_pixbuf_new_from_data(o.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, o.icon_width, o.icon_height,
                                               o.icon_width * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  }
  // The window's container takes ownership of the view.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // A `unique_ptr` keeps each `WebWindow` at one address as the vector grows, so the returned
  // pointer and lookups stay valid until `on_window_destroyed` erases the entry.
  auto& entry = windows_.emplace_back(std::make_unique<WebWindow>());
  entry->label = o.label;
  entry->window = window;
  entry->view = view;
  // A close request from the page destroys the GTK window, which in turn reaches
  // `on_window_destroyed`.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) {
                     gtk_widget_destroy(GTK_WIDGET(w));
                   }), window);
  // The handlers receive `this`, which stays put because `WebWindows` cannot be copied.
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  return entry.get();
}

void WebWindows::show(WebWindow& window, const WindowOptions& o) {
  if (o.maximized) gtk_window_maximize(GTK_WINDOW(window.window));
  if (o.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window.window));
  if (o.visible) gtk_widget_show_all(window.window);
  // The address is loaded even when the window stays hidden.
  webkit_web_view_load_uri(window.view, o.url.c_str());
}

// A linear scan; null when no window has this label.
WebWindow* WebWindows::find(std::string_view label) const {
  for (const auto& entry : windows_)
    if (entry->label == label) return entry.get();
  return nullptr;
}

WebWindow* WebWindows::find(WebKitWebView* view) const {
  for (const auto& entry : windows_)
    if (entry->view == view) return entry.get();
  return nullptr;
}

void WebWindows::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* entry = static_cast<WebWindows*>(self)->find(view);
  if (!entry) return;
  const char* uri = webkit_web_view_get_uri(view);
  using Event = CommittedAddress::Event;
  // Any event other than started, redirected or committed counts as finished; a view without an
  // address reports an empty one.
  Event which = event == WEBKIT_LOAD_STARTED      ? Event::started
                : event == WEBKIT_LOAD_REDIRECTED ? Event::redirected
                : event == WEBKIT_LOAD_COMMITTED  ? Event::committed
                                                  : Event::finished;
  entry->committed.on(which, uri ? uri : "");
}

// The view never leaves the app's origin: links, redirects, scripted and form navigations to
// another origin are ignored, and no new window is ever opened (a link meant for the browser
// goes to the shell service instead).
gboolean WebWindows::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* windows = static_cast<WebWindows*>(self);
  // Returning TRUE means the decision has been handled, so no window is ever opened.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A navigation goes ahead only if it has a target, a predicate is set and the predicate accepts
  // the target; otherwise it is ignored.
  if (target && windows->may_navigate_ && windows->may_navigate_(target)) return FALSE;
  g_debug("refused a navigation to %s", target ? target : "(none)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebWindows::on_window_destroyed(GtkWidget* window, gpointer self) {
  auto* windows = static_cast<WebWindows*>(self);
  // Erasing the entry frees its `WebWindow`, so any pointer to it that `add` or `find` returned no
  // longer points to a live window.
  std::erase_if(windows->windows_, [&](const auto& entry) { return entry->window == window; });
  // Quitting makes `gtk_main` return, which ends the app's run loop.
  if (windows->windows_.empty()) gtk_main_quit();
}

}  // namespace qb::platform
