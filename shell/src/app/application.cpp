/*
 * Builds and runs the application. build() creates the object and asks the platform for a web view
 * app. It then wires the async runtime, dispatcher and transports, registers the asset and IPC
 * schemes and the message and side handlers, and sets up every service. run() enters the platform
 * loop, which is handed create_main_window to make the configured windows; afterwards it calls
 * each service's on_exit and shuts the runtime down. The same object is the AppHandle services use
 * to reach resources, the runtime, the authority and directories, and to emit events into the main
 * window's page.
 */
#include "app/application.hpp"

#include <iostream>

#include "framework/asset_protocol.hpp"
#include "framework/core_modules.hpp"
#include "framework/bridge_script.hpp"
#include "framework/origin.hpp"
#include "platform/known_folders.hpp"

namespace qb::app {

using namespace framework;

// Private, so build is the only way to make one.
Application::Application(context::AppContext context, ServiceRegistry services, std::string invoke_key,
                         std::string bridge_script)
    : context_(std::move(context)),
      services_(std::move(services)),
      invoke_key_(std::move(invoke_key)),
      bridge_script_(std::move(bridge_script)) {}

// runtime_ is null when build returned before creating it; after a normal run, shutdown has
// already been called once in run and is called again here.
Application::~Application() {
  if (runtime_) runtime_->shutdown();
}

Result<std::unique_ptr<Application>> Application::build(context::AppContext context, ServiceRegistry services,
                                                        std::string invoke_key, std::string bridge_script,
                                                        const RunFlags& flags) {
  // Uses new rather than make_unique because the constructor is private.
  std::unique_ptr<Application> app(
      new Application(std::move(context), std::move(services), std::move(invoke_key), std::move(bridge_script)));

  // The web view keeps its own data (local storage) beside the application's local data.
  auto local_data = app->base_directory(BaseDirectory::app_local_data);
  // An early return drops the partly built app; the destructor only touches runtime_ if it exists.
  if (!local_data) return make_error("the local data directory cannot be found");
  platform::AppOptions options;
  options.application_name = app->context_.config.product_name;
  options.page_origin = app->page_origin_;
  // The navigation check captures a copy of the origin string, not the app.
  options.may_navigate = [origin = app->page_origin_](std::string_view target) {
    return navigation_allowed(target, origin);
  };
  // For example a local data folder "/x/local" gives "/x/local/webview".
  options.website_data_dir = *local_data + "/webview";
  options.automation = flags.automation;
  options.fail_scheme_named = flags.fail_ipc_scheme;
  options.web_extension = flags.web_extension;
  // The scheme that fail_scheme_named refers to is the IPC one, matching
  // RunFlags::fail_ipc_scheme.
  options.failing_scheme = std::string(kIpcScheme);
  options.end_web_process_after_load = flags.end_web_process;
  options.identifier = app->context_.config.identifier;
  auto data = app->base_directory(BaseDirectory::app_data);
  if (!data) return make_error("the data directory cannot be found");
  options.data_folder = *data;
  // QB_TRY_ASSIGN returns the error on failure; a successful result may still hold a null pointer,
  // handled next.
  QB_TRY_ASSIGN(app->platform_, platform::WebViewApp::create(options));
  // A null platform becomes a successful empty result, not an error, so the caller must check for
  // it.
  if (!app->platform_) return std::unique_ptr<Application>();
  app->runtime_ = std::make_unique<AsyncRuntime>([](Task task) { platform::post_to_main_loop(std::move(task)); });

  // Core modules after the services, then the channel module.
  AppInfo info{app->context_.config.product_name, app->context_.config.version, app->context_.config.identifier,
               app->context_.config.windows.empty() ? "" : app->context_.config.windows.front().title};
  // All modules are added before the setup loop below, so the core and channel modules are set up
  // along with the caller's services.
  for (auto& module : make_core_modules(info, *app)) app->services_.add(std::move(module));
  app->services_.add(make_channel_module());

  // runtime_ is declared before dispatcher_, so it is destroyed after the dispatcher whose spawn
  // lambda holds this raw pointer.
  AsyncRuntime* runtime = app->runtime_.get();
  app->dispatcher_ = std::make_unique<Dispatcher>(
      app->invoke_key_, app->services_, *app->context_.authority,
      [](Task task) { platform::post_to_main_loop(std::move(task)); },
      [runtime](Task task) { runtime->spawn(std::move(task)); });
  // Made after the dispatcher because it keeps a reference to it; every IPC entry point registered
  // below routes through it.
  app->transports_ = std::make_unique<InvokeTransports>(app->page_origin_, *app->dispatcher_);

  // The handlers capture this raw pointer; they are held by platform_, which the Application owns.
  Application* self = app.get();
  app->platform_->register_scheme(std::string(kAssetScheme), [self](platform::SchemeRequest request,
                                                                    platform::SchemeResponder respond) {
    self->handle_asset(std::move(request), std::move(respond));
  });
  app->platform_->register_scheme(std::string(kIpcScheme), [self](platform::SchemeRequest request,
                                                                  platform::SchemeResponder respond) {
    self->transports_->scheme(std::move(request), std::move(respond));
  });
  app->platform_->set_message_handler(std::string(kMessageHandlerName),
                                      [self](platform::ScriptMessage message, platform::MessageResponder respond) {
                                        self->transports_->channel(std::move(message), std::move(respond));
                                      });
  app->platform_->set_side_handler([self](Result<platform::SideRequest> message, platform::SideResponder respond) {
    self->transports_->side(std::move(message), std::move(respond));
  });

  // Runs only after every handler is registered, with the Application as the handle; the first
  // failure stops build, naming the service, for example "failed to set up service `store`: ...",
  // and later services are not set up.
  for (auto& service : app->services_.services()) {
    auto ready = service->setup(*app);
    if (!ready.ok()) return make_error("failed to set up service `" + std::string(service->name()) + "`: " + ready.error());
  }
  return app;
}

// create_main_window is handed to the platform loop, and a failure from it or the loop returns
// here before any on_exit call.
Result<void> Application::run() {
  QB_TRY(platform_->run([this] { return create_main_window(); }));
  for (auto& service : services_.services()) service->on_exit();
  runtime_->shutdown();
  return {};
}

// Only windows with create set are made, each given the bridge script first and then every
// non-empty service page script in registry order; the first failure returns and later windows are
// not created.
Result<void> Application::create_main_window() {
  for (const auto& window : context_.config.windows) {
    if (!window.create) continue;
    platform::WindowOptions options;
    options.label = window.label;
    options.title = window.title;
    // "index.html" maps to the origin plus "/", and any other page, for example "about.html", to
    // origin + "/about.html".
    options.url = page_origin_ + "/" + (window.url == "index.html" ? "" : window.url);
    options.width = window.width;
    options.height = window.height;
    options.resizable = window.resizable;
    options.maximizable = window.maximizable;
    options.minimizable = window.minimizable;
    options.closable = window.closable;
    options.focus = window.focus;
    options.visible = window.visible;
    options.decorations = window.decorations;
    options.center = window.center;
    options.fullscreen = window.fullscreen;
    options.maximized = window.maximized;
    options.always_on_top = window.always_on_top;
    options.skip_taskbar = window.skip_taskbar;
    options.zoom_hotkeys_enabled = window.zoom_hotkeys_enabled;
    // An unset devtools setting means off.
    options.devtools = window.devtools.value_or(false);
    options.icon_rgba = context_.default_window_icon.rgba;
    options.icon_width = context_.default_window_icon.width;
    options.icon_height = context_.default_window_icon.height;
    options.user_scripts.push_back(bridge_script_);
    options.channel_scripts.push_back(render_channel_relay_script());
    for (const auto& service : services_.services()) {
      auto script = service->page_script();
      if (!script.empty()) options.user_scripts.push_back(std::move(script));
    }
    auto created = platform_->create_window(options);
    if (!created.ok()) return created;
  }
  return {};
}

void Application::handle_asset(platform::SchemeRequest request, platform::SchemeResponder respond) const {
  // The policy is passed through so the served asset carries the configured CSP; the answer is
  // then copied into the platform's response shape.
  auto answer = serve_asset(*context_.assets, request.uri, context_.config.security.csp, page_origin_);
  platform::SchemeResponse response;
  response.status = answer.status;
  response.content_type = answer.content_type;
  response.headers = std::move(answer.headers);
  response.body = Bytes(answer.body.begin(), answer.body.end());
  respond(std::move(response));
}

std::string Application::user_agent_product() const {
  // The HTTP service names itself, not the product.
  return "quillbrace-http/" + context_.config.version;
}

std::optional<std::string> Application::base_directory(BaseDirectory which) const {
  // Folders are located by the configured identifier.
  return platform::known_folder(which, context_.config.identifier);
}

void Application::emit(std::string_view event, Json payload) {
  // The call is guarded on the bridge global, so a page without it ignores the event; the event
  // name is JSON-quoted, and the payload dump uses the replace handler so invalid UTF-8 is
  // replaced instead of throwing.
  std::string script = "window.__QUILLBRACE_IPC__ && window.__QUILLBRACE_IPC__.__emit(" +
                       Json(std::string(event)).dump() + ", " +
                       payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  // Always targets the "main" window; the task captures `this`, so the Application must still
  // exist when the main loop runs it.
  platform::post_to_main_loop([this, script = std::move(script)] { platform_->evaluate_script("main", script); });
}

// Null before the platform exists.
void* Application::main_window_native() const { return platform_ ? platform_->native_window("main") : nullptr; }

}  // namespace qb::app
