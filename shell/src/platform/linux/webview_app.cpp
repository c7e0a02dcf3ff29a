#include "platform/webview_app.hpp"

#include "platform/linux/compositing.hpp"

#include <gio/gunixfdlist.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include "platform/committed_address.hpp"
#include "platform/known_folders.hpp"
#include "platform/linux/sealed_memfd.hpp"
#include "platform/linux/side_channel.hpp"
#include "platform/linux/side_channel_protocol.hpp"
#include "platform/single_instance.hpp"

namespace qb::platform {

namespace {

struct Closure {
  std::function<void()> task;
};

gboolean run_closure(gpointer data) {
  static_cast<Closure*>(data)->task();
  return G_SOURCE_REMOVE;
}
void free_closure(gpointer data) { delete static_cast<Closure*>(data); }

// `expected` is the declared length, when there is one: reading straight into a buffer of that
// size spares the copies of a growing one (request bodies can be tens of megabytes). A body of
// more than `limit` bytes is given up as soon as that is known.
BodyRead read_stream(GInputStream* stream, std::size_t expected, std::size_t limit) {
  Bytes out;
  constexpr std::size_t kStep = 256 * 1024;
  constexpr std::size_t kMostSetAside = std::size_t{64} << 20;  // the length is a hint, not a promise
  if (expected > limit) return BodyRead::larger();
  out.resize(expected > 0 ? std::min(expected, kMostSetAside) : std::min(kStep, limit + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      if (filled > limit) return BodyRead::larger();
      out.resize(std::min(out.size() + std::max(kStep, out.size() / 2), limit + 1));
    }
    gsize got = 0;
    if (!g_input_stream_read_all(stream, out.data() + filled, out.size() - filled, &got, nullptr, nullptr)) break;
    filled += got;
    if (got == 0 || filled < out.size()) break;
  }
  if (filled > limit) return BodyRead::larger();
  out.resize(filled);
  return BodyRead::of(std::move(out));
}

// The script world of the message channel: page scripts cannot reach it, so its one script, the
// relay, is the only one that can post to the channel.
constexpr const char* kChannelWorld = "quillbrace-channel";

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(g_ascii_tolower(c));
  return text;
}

namespace sc = side_channel;

// The user message of one side-channel call, released when the last copy of its responder goes,
// answered or not.
using MessageRef = std::shared_ptr<WebKitUserMessage>;
MessageRef keep_message(WebKitUserMessage* message) {
  return MessageRef(WEBKIT_USER_MESSAGE(g_object_ref(message)), [](WebKitUserMessage* m) { g_object_unref(m); });
}

// The body of a side-channel message: inline bytes, or exactly one sealed memfd of the declared
// size. A body announced larger than `limit` is refused before anything is mapped.
BodyRead side_body(GVariant* inline_body, guint64 memfd_size, GUnixFDList* fds, std::size_t limit) {
  gsize inline_size = 0;
  const auto* inline_data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(inline_body, &inline_size, 1));
  if (memfd_size > limit || inline_size > limit) return BodyRead::larger();
  auto malformed = [](const char* why) {
    g_debug("side channel: %s", why);
    return BodyRead::failed(why);
  };
  int count = fds ? g_unix_fd_list_get_length(fds) : 0;
  if (count == 0) {
    if (memfd_size != 0) return malformed("a memory file was announced but not sent");
    return BodyRead::of(Bytes(inline_data, inline_data + inline_size));
  }
  if (count > 1 || inline_size != 0) return malformed("more than one body");
  // Taken out of the message, so that it is closed once read, not when the call is answered.
  gint taken = 0;
  gint* stolen = g_unix_fd_list_steal_fds(fds, &taken);
  int fd = taken == 1 ? stolen[0] : -1;
  g_free(stolen);
  if (fd < 0) return malformed("the memory file cannot be taken");
  Bytes body;
  std::string error;
  bool read = read_sealed_memfd(fd, memfd_size, body, error);
  close(fd);
  if (!read) return malformed(error.c_str());
  return BodyRead::of(std::move(body));
}

void send_side_reply(WebKitUserMessage* message, side_channel::Peer& peer, bool holds_region, const SideReply& reply) {
  auto encoded = peer.encode(reply, holds_region);
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new_with_fd_list(sc::kReplyMessage, encoded.params, encoded.fds));
  if (encoded.fds) g_object_unref(encoded.fds);
}

// A request or message that its handler drops without answering is ended with an error on the
// main loop, instead of staying open in the web view until the page goes.
struct PendingSchemeRequest {
  WebKitURISchemeRequest* request;
  explicit PendingSchemeRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  PendingSchemeRequest(const PendingSchemeRequest&) = delete;
  ~PendingSchemeRequest() {
    if (!request) return;
    post_to_main_loop([request = request] {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "ended without an answer");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      g_object_unref(request);
    });
  }
  WebKitURISchemeRequest* take() { return std::exchange(request, nullptr); }
};

struct PendingScriptReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingScriptReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingScriptReply(const PendingScriptReply&) = delete;
  ~PendingScriptReply() {
    post_to_main_loop([reply = reply, context = context] {
      if (reply) {
        webkit_script_message_reply_return_error_message(reply, "ended without an answer");
        webkit_script_message_reply_unref(reply);
      }
      g_object_unref(context);
    });
  }
};

class GtkWebViewApp;

struct SchemeEntry {
  GtkWebViewApp* app;
  SchemeHandler handler;
  bool fail_outright;
};

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  CommittedAddress committed;
  gint64 last_web_process_end = 0;  // monotonic microseconds; 0: never
  bool showing_message = false;     // the view gave way to the native message
  // The side channel's replies that the view's web process has still to read out of the region;
  // shared with the answers still on their way.
  std::shared_ptr<side_channel::Peer> peer = std::make_shared<side_channel::Peer>();
};

// A page whose web process ends twice within this time is not reloaded again.
constexpr gint64 kWebProcessRetryWindow = 30 * G_USEC_PER_SEC;

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended on request";
  }
  return "for an unknown reason";
}

class GtkWebViewApp final : public WebViewApp {
 public:
  GtkWebViewApp(const AppOptions& options, std::unique_ptr<InstanceClaim> instance)
      : options_(options), instance_(std::move(instance)) {
    auto* data_manager = webkit_website_data_manager_new(
        "base-data-directory", options.website_data_dir.c_str(),
        "base-cache-directory", (options.website_data_dir + "/cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    content_ = webkit_user_content_manager_new();
    if (options.web_extension) load_web_extension();
    // The extension defines its object only in documents of this origin.
    webkit_web_context_set_web_extensions_initialization_user_data(context_,
                                                                   g_variant_new_string(options.page_origin.c_str()));
    if (options.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  ~GtkWebViewApp() override {
    g_clear_object(&content_);
    g_clear_object(&context_);
  }

  void register_scheme(const std::string& scheme, SchemeHandler handler) override {
    auto* entry = new SchemeEntry{this, std::move(handler),
                                  options_.fail_scheme_named && options_.failing_scheme == scheme};
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(), on_scheme_request, entry,
        [](gpointer data) { delete static_cast<SchemeEntry*>(data); });
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  void set_message_handler(const std::string& name, MessageHandler handler) override {
    message_handler_ = std::move(handler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, name.c_str(), kChannelWorld);
    std::string signal = "script-message-with-reply-received::" + name;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
  }

  // The extension sits in a folder beside the executable, wherever the build or the installation
  // put both. Without it the bridge keeps to the IPC scheme.
  void load_web_extension() {
    auto exe = executable_path();
    std::string folder = exe ? exe->substr(0, exe->rfind('/') + 1) + sc::kExtensionFolder : std::string();
    std::string file = folder + "/" + sc::kExtensionFile;
    if (!exe || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
      std::cerr << "the web-process extension " << file << " is missing; invoke calls use the IPC scheme" << std::endl;
      return;
    }
    webkit_web_context_set_web_extensions_directory(context_, folder.c_str());
  }

  void set_side_handler(SideHandler handler) override { side_handler_ = std::move(handler); }

  Result<void> create_window(const WindowOptions& o) override {
    if (find(o.label)) return make_error("a webview with label `" + o.label + "` already exists");
    const std::string app_documents = options_.page_origin + "/*";
    const gchar* const allow_list[] = {app_documents.c_str(), nullptr};
    auto add_scripts = [&](const std::vector<std::string>& scripts, const char* world) {
      for (const auto& script : scripts) {
        auto* user_script =
            world ? webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list,
                                                     nullptr)
                  : webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content_, user_script);
        webkit_user_script_unref(user_script);
      }
    };
    add_scripts(o.user_scripts, nullptr);
    add_scripts(o.channel_scripts, kChannelWorld);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", content_,
                                              "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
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
    if (o.icon_rgba && o.icon_width > 0 && o.icon_height > 0) {
      // The pixel data is constant for the life of the process, so it is referred to, not copied.
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(o.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, o.icon_width,
                                                 o.icon_height, o.icon_width * 4, nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto* entry = new WindowEntry{o.label, window, view, {}};
    windows_.push_back(entry);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) {
                       gtk_widget_destroy(GTK_WIDGET(w));
                     }), window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    if (options_.end_web_process_after_load > 0)
      g_signal_connect(view, "load-changed", G_CALLBACK(end_web_process_after_load), this);

    if (o.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (o.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (o.visible) gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, o.url.c_str());
    return {};
  }

  Result<void> run(std::function<Result<void>()> on_ready) override {
    on_ready_ = std::move(on_ready);
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer self) -> gboolean {
      auto* app = static_cast<GtkWebViewApp*>(self);
      app->ready_ = app->on_ready_();
      if (!app->ready_.ok()) gtk_main_quit();  // the caller reports it, outside the loop
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    gtk_main();
    instance_->stop_taking_starts();
    return std::move(ready_);
  }

  void post_to_main(std::function<void()> task) override { post_to_main_loop(std::move(task)); }

  void evaluate_script(const std::string& label, const std::string& script) override {
    if (auto* entry = find(label))
      webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void* native_window(const std::string& label) const override {
    for (auto* entry : windows_)
      if (entry->label == label) return entry->window;
    return nullptr;
  }

 private:
  WindowEntry* find(const std::string& label) const {
    for (auto* entry : windows_)
      if (entry->label == label) return entry;
    return nullptr;
  }
  WindowEntry* find(WebKitWebView* view) const {
    for (auto* entry : windows_)
      if (entry->view == view) return entry;
    return nullptr;
  }

  // Without its web process the view stays blank: reload once, and when the new one ends too
  // within a short time, say so in the window instead of reloading in a loop.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
    auto* app = static_cast<GtkWebViewApp*>(self);
    auto* entry = app->find(view);
    if (!entry) return;
    entry->committed.on(CommittedAddress::Event::process_ended, "");
    entry->peer->forget();
    if (entry->showing_message) return;
    const gint64 now = g_get_monotonic_time();
    const bool again = entry->last_web_process_end != 0 && now - entry->last_web_process_end < kWebProcessRetryWindow;
    entry->last_web_process_end = now;
    std::cerr << "the page of window `" << entry->label << "` stopped: " << termination_text(reason)
              << (again ? "; it stopped again too soon, so the window shows a message" : "; reloading it")
              << std::endl;
    if (!again) {
      // Not from inside the signal: the view is still tearing the old process down.
      g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer view) -> gboolean {
        webkit_web_view_reload(WEBKIT_WEB_VIEW(view));
        return G_SOURCE_REMOVE;
      }, g_object_ref(view), g_object_unref);
      return;
    }
    entry->showing_message = true;
    // The view stays alive (automation and the entry still refer to it), only out of the window.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(entry->window), GTK_WIDGET(view));
    const std::string& name = app->options_.application_name;
    std::string text = "The page of " + name + " stopped working twice in a short time.\n"
                       "Close this window and start " + name + " again.";
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_start(label, 32);
    gtk_widget_set_margin_end(label, 32);
    gtk_container_add(GTK_CONTAINER(entry->window), label);
    gtk_widget_show(label);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* entry = static_cast<GtkWebViewApp*>(self)->find(view);
    if (!entry) return;
    const char* uri = webkit_web_view_get_uri(view);
    using Event = CommittedAddress::Event;
    Event which = event == WEBKIT_LOAD_STARTED      ? Event::started
                  : event == WEBKIT_LOAD_REDIRECTED ? Event::redirected
                  : event == WEBKIT_LOAD_COMMITTED  ? Event::committed
                                                    : Event::finished;
    entry->committed.on(which, uri ? uri : "");
  }

  // The view never leaves the app's origin: links, redirects, scripted and form navigations to
  // another origin are ignored, and no new window is ever opened (a link meant for the browser
  // goes to the shell service instead).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* app = static_cast<GtkWebViewApp*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (target && app->options_.may_navigate && app->options_.may_navigate(target)) return FALSE;
    g_debug("refused a navigation to %s", target ? target : "(none)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void end_web_process_after_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* app = static_cast<GtkWebViewApp*>(self);
    if (event != WEBKIT_LOAD_FINISHED || app->web_process_ends_done_ >= app->options_.end_web_process_after_load)
      return;
    ++app->web_process_ends_done_;
    webkit_web_view_terminate_web_process(view);
  }

  static void on_window_destroyed(GtkWidget* window, gpointer self) {
    auto* app = static_cast<GtkWebViewApp*>(self);
    std::erase_if(app->windows_, [&](WindowEntry* e) {
      if (e->window != window) return false;
      if (e->showing_message) g_object_unref(e->view);
      delete e;
      return true;
    });
    if (app->windows_.empty()) gtk_main_quit();
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    if (entry->fail_outright) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "scheme disabled for this test host");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    SchemeRequest out;
    out.uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    out.method = method ? method : "GET";
    if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(headers, [](const char* name, const char* value, gpointer map) {
        (*static_cast<std::map<std::string, std::string>*>(map))[lower(name)] = value;
      }, &out.headers);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      std::size_t expected = 0;
      if (auto length = out.headers.find("content-length"); length != out.headers.end())
        expected = static_cast<std::size_t>(g_ascii_strtoull(length->second.c_str(), nullptr, 10));
      // Read only when the call was let through; the stream keeps the request's body until then.
      auto stream = std::shared_ptr<GInputStream>(body, [](GInputStream* s) { g_object_unref(s); });
      out.body = [stream, expected](std::size_t limit) { return read_stream(stream.get(), expected, limit); };
    }
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
      if (auto* window = entry->app->find(view)) {
        out.window_label = window->label;
        out.committed_uri = window->committed.address();
      }
    }
    auto pending = std::make_shared<PendingSchemeRequest>(request);
    entry->handler(std::move(out), [pending](SchemeResponse response) {
      WebKitURISchemeRequest* request = pending->take();
      if (!request) return;
      GBytes* bytes = g_bytes_new_with_free_func(response.body.data(), response.body.size(),
                                                 [](gpointer kept) { delete static_cast<SharedBytes*>(kept); },
                                                 new SharedBytes(response.body));
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      auto* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
      webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
      webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
      webkit_uri_scheme_response_set_http_headers(reply, headers);
      webkit_uri_scheme_request_finish_with_response(request, reply);
      g_object_unref(reply);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    auto* app = static_cast<GtkWebViewApp*>(self);
    ScriptMessage message;
    // The body is taken out first, so that what is read before the call is let through is small.
    if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "body")) {
      auto body = std::shared_ptr<JSCValue>(jsc_value_object_get_property(value, "body"),
                                            [](JSCValue* v) { g_object_unref(v); });
      jsc_value_object_delete_property(value, "body");
      message.body = [body](std::size_t limit) {
        if (!jsc_value_is_string(body.get())) return BodyRead::of({});
        JSCValue* length = jsc_value_object_get_property(body.get(), "length");
        const double units = length ? jsc_value_to_double(length) : 0;
        g_clear_object(&length);
        if (units > static_cast<double>(limit)) return BodyRead::larger();
        GBytes* text = jsc_value_to_string_as_bytes(body.get());
        gsize size = 0;
        const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(text, &size));
        BodyRead read = size > limit ? BodyRead::larger() : BodyRead::of(Bytes(data, data + size));
        g_bytes_unref(text);
        return read;
      };
    }
    char* json = jsc_value_to_json(value, 0);
    message.head_json = json ? json : "null";
    g_free(json);
    // The channel names no view; the one window's view is the only one whose relay can post.
    if (!app->windows_.empty()) {
      message.window_label = app->windows_.front()->label;
      message.committed_uri = app->windows_.front()->committed.address();
    }
    auto pending = std::make_shared<PendingScriptReply>(reply, jsc_value_get_context(value));
    app->message_handler_(std::move(message), [pending](std::string json_reply) {
      WebKitScriptMessageReply* reply = std::exchange(pending->reply, nullptr);
      if (!reply) return;
      JSCValue* answer = jsc_value_new_from_json(pending->context, json_reply.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
    });
    return TRUE;
  }

  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
    auto* app = static_cast<GtkWebViewApp*>(self);
    if (!app->side_handler_ || g_strcmp0(webkit_user_message_get_name(message), sc::kInvokeMessage) != 0)
      return FALSE;  // not ours: WebKit answers the sender that nobody handled it
    auto kept = keep_message(message);
    WindowEntry* window = app->find(view);
    auto peer = window ? window->peer : std::make_shared<side_channel::Peer>();
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(sc::kInvokeSignature))) {
      SideResponder respond = [kept, peer](const SideReply& reply) { send_side_reply(kept.get(), *peer, true, reply); };
      app->side_handler_(make_error("the message has another shape"), std::move(respond));
      return TRUE;
    }
    const char* origin = nullptr;
    GVariant* command = nullptr;
    const char* headers = nullptr;
    GVariant* inline_body = nullptr;
    guint64 memfd_size = 0;
    gboolean holds_region = FALSE;
    GVariant* read_tokens = nullptr;
    g_variant_get(params, "(&s@ay&s@aytb@at)", &origin, &command, &headers, &inline_body, &memfd_size, &holds_region,
                  &read_tokens);
    gsize token_count = 0;
    const auto* tokens = static_cast<const guint64*>(g_variant_get_fixed_array(read_tokens, &token_count, sizeof(guint64)));
    peer->read({tokens, token_count});
    g_variant_unref(read_tokens);
    SideResponder respond = [kept, peer, holds = holds_region != FALSE](const SideReply& reply) {
      send_side_reply(kept.get(), *peer, holds, reply);
    };
    gsize command_size = 0;
    const auto* command_bytes = static_cast<const char*>(g_variant_get_fixed_array(command, &command_size, 1));
    SideRequest request;
    request.frame_origin = origin;
    request.command.assign(command_bytes, command_size);
    request.headers_json = headers;
    g_variant_unref(command);
    // The message holds the body (and its memfd) until the call is let through or let go.
    auto body = std::shared_ptr<GVariant>(inline_body, [](GVariant* v) { g_variant_unref(v); });
    request.body = [kept, body, memfd_size](std::size_t limit) {
      return side_body(body.get(), memfd_size, webkit_user_message_get_fd_list(kept.get()), limit);
    };
    if (window) {
      request.window_label = window->label;
      request.committed_uri = window->committed.address();
    }
    app->side_handler_(std::move(request), std::move(respond));
    return TRUE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* app = static_cast<GtkWebViewApp*>(self);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->options_.application_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       auto* app = static_cast<GtkWebViewApp*>(self);
                       return app->windows_.empty() ? nullptr : app->windows_.front()->view;
                     }), app);
  }

  AppOptions options_;
  std::unique_ptr<InstanceClaim> instance_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  MessageHandler message_handler_;
  SideHandler side_handler_;
  std::vector<WindowEntry*> windows_;
  std::function<Result<void>()> on_ready_;
  Result<void> ready_;
  int web_process_ends_done_ = 0;
};

}  // namespace

void post_to_main_loop(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_closure, new Closure{std::move(task)}, free_closure);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

namespace {
// The soft limit on open descriptors up to the hard one, as programs that hold many do (WebKit's
// processes among them, which inherit it); this program's own use stays bounded either way.
void raise_descriptor_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}
}  // namespace

Result<std::unique_ptr<WebViewApp>> WebViewApp::create(const AppOptions& options) {
  raise_descriptor_limit();
  // Before anything of the data folder is opened, the web view's storage included.
  auto instance = claim_data_folder(options.identifier, options.data_folder);
  if (!instance.ok()) return std::move(instance).take_error();
  if (!*instance) return std::unique_ptr<WebViewApp>();
  apply_compositing(choose_compositing(machine_facts()));
  if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialise GTK: no display could be opened");
  return std::unique_ptr<WebViewApp>(new GtkWebViewApp(options, std::move(*instance)));
}

}  // namespace qb::platform
