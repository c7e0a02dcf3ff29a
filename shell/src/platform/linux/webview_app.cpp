// The platform's app on GTK and WebKitGTK: one web context and content manager shared by the
// windows, and the units that each do one job for them (the windows and their policy, the three
// transports, crash recovery, automation).
#include "platform/webview_app.hpp"

#include <gtk/gtk.h>
#include <sys/resource.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <utility>

#include "platform/linux/automation.hpp"
#include "platform/linux/compositing.hpp"
#include "platform/linux/crash_recovery.hpp"
#include "platform/linux/glib_ownership.hpp"
#include "platform/linux/scheme_transport.hpp"
#include "platform/linux/script_channel.hpp"
#include "platform/linux/side_messages.hpp"
#include "platform/linux/web_windows.hpp"
#include "platform/single_instance.hpp"

namespace qb::platform {

namespace {

GRef<WebKitWebContext> make_context(const AppOptions& options) {
  auto data_manager = adopt(webkit_website_data_manager_new(
      "base-data-directory", options.website_data_dir.c_str(),
      "base-cache-directory", (options.website_data_dir + "/cache").c_str(), nullptr));
  return adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
}

class GtkWebViewApp final : public WebViewApp {
 public:
  GtkWebViewApp(const AppOptions& options, std::unique_ptr<InstanceClaim> instance)
      : options_(options),
        instance_(std::move(instance)),
        windows_(options.page_origin, options.may_navigate, options.automation),
        channel_(windows_),
        side_(windows_),
        recovery_(windows_, options.application_name, options.end_web_process_after_load),
        context_(make_context(options)),
        content_(adopt(webkit_user_content_manager_new())) {
    if (options.web_extension) load_web_extension(context_.get(), options.page_origin);
    if (options.automation) automation_.emplace(context_.get(), options.application_name, windows_);
  }

  void register_scheme(const std::string& scheme, SchemeHandler handler) override {
    platform::register_scheme(context_.get(), scheme, std::move(handler),
                              options_.fail_scheme_named && options_.failing_scheme == scheme, windows_);
  }

  void set_message_handler(const std::string& name, MessageHandler handler) override {
    channel_.listen(content_.get(), name, std::move(handler));
  }

  void set_side_handler(SideHandler handler) override { side_.set_handler(std::move(handler)); }

  Result<void> create_window(const WindowOptions& options) override {
    QB_TRY_ASSIGN(WebWindow* window, windows_.add(options, context_.get(), content_.get()));
    side_.watch(*window);
    recovery_.watch(*window);
    windows_.show(*window, options);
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
    if (auto* window = windows_.find(label))
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void* native_window(const std::string& label) const override {
    auto* window = windows_.find(label);
    return window ? window->window : nullptr;
  }

 private:
  AppOptions options_;
  std::unique_ptr<InstanceClaim> instance_;
  WebWindows windows_;
  ScriptChannel channel_;
  SideMessages side_;
  CrashRecovery recovery_;
  std::optional<Automation> automation_;
  // Released first: their signals reach the units above.
  GRef<WebKitWebContext> context_;
  GRef<WebKitUserContentManager> content_;
  std::function<Result<void>()> on_ready_;
  Result<void> ready_;
};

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
  QB_TRY_ASSIGN(auto instance, claim_data_folder(options.identifier, options.data_folder));
  if (!instance) return std::unique_ptr<WebViewApp>();
  apply_compositing(choose_compositing(machine_facts()));
  if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialise GTK: no display could be opened");
  return std::unique_ptr<WebViewApp>(std::make_unique<GtkWebViewApp>(options, std::move(instance)));
}

}  // namespace qb::platform
