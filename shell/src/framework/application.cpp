/*
 * Builds and runs the web view application. build wires the platform object, the async runtime,
 * the service registry and the dispatcher, then registers the asset scheme, the IPC scheme, the
 * script message handler and the side channel. Each IPC path turns its input into an IpcRequest
 * (command, lower-case headers, body, caller origin, window label), hands it to the dispatcher,
 * and turns the IpcReply back into that path's own response shape. run shows the configured
 * windows inside the platform loop, then calls each service's on_exit and shuts the runtime down.
 */
#include "framework/application.hpp"

#include "framework/percent_encoding.hpp"

#include <openssl/evp.h>

#include <iostream>

#include "framework/asset_protocol.hpp"
#include "framework/core_modules.hpp"
#include "framework/bridge_script.hpp"
#include "framework/url.hpp"
#include "platform/known_folders.hpp"
#include "services/path_service.hpp"

namespace qb::framework {

namespace {

// Produces standard padded base64 through OpenSSL: 5 bytes give 8 characters ending in one '='.
std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// EVP_DecodeBlock decodes padding as zero bytes, so each trailing '=' is subtracted afterwards.
// "QQ==" reports 3 bytes and is trimmed to the single 0x41. Bad lengths or bad characters give
// none.
std::optional<Bytes> unbase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out(text.size() / 4 * 3);
  int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

std::string origin_of(const std::string& address) {
  auto url = Url::parse(address);
  if (!url.ok()) return {};
  std::string origin = url->scheme() + "://" + url->host();
  if (url->port()) origin += ":" + url->port_text();
  return origin;
}

// Header names of a call as the dispatcher reads them: lower case, text values only.
std::map<std::string, std::string> headers_from_json(const Json& headers) {
  // Non-object input gives no headers. When two names differ only in case, whichever the iteration
  // reaches last wins.
  std::map<std::string, std::string> out;
  if (!headers.is_object()) return out;
  for (auto& [name, value] : headers.items()) {
    if (!value.is_string()) continue;
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out[lower] = value.get<std::string>();
  }
  return out;
}

constexpr std::string_view kMalformedMessage = "malformed invoke message";

}  // namespace

Application::Application(context::AppContext context, ServiceRegistry services, std::string invoke_key,
                         std::string bridge_script)
    : context_(std::move(context)),
      services_(std::move(services)),
      invoke_key_(std::move(invoke_key)),
      bridge_script_(std::move(bridge_script)) {}

// build can return before runtime_ exists, so this check is what lets a half-built Application be
// destroyed.
Application::~Application() {
  if (runtime_) runtime_->shutdown();
}

Result<std::unique_ptr<Application>> Application::build(context::AppContext context, ServiceRegistry services,
                                                        std::string invoke_key, std::string bridge_script,
                                                        const RunFlags& flags) {
  std::unique_ptr<Application> app(
      new Application(std::move(context), std::move(services), std::move(invoke_key), std::move(bridge_script)));

  // The web view keeps its own data (local storage) beside the application's local data.
  auto local_data = app->base_directory(BaseDirectory::app_local_data);
  // Both folders are derived from the identifier. If either is missing, the build ends before any
  // platform object exists.
  if (!local_data) return make_error("the local data directory cannot be found");
  platform::AppOptions options;
  options.application_name = app->context_.config.product_name;
  options.website_data_dir = *local_data + "/webview";
  options.automation = flags.automation;
  options.fail_scheme_named = flags.fail_ipc_scheme;
  options.web_extension = flags.web_extension;
  options.failing_scheme = std::string(kIpcScheme);
  options.end_web_process_after_load = flags.end_web_process;
  options.identifier = app->context_.config.identifier;
  auto data = app->base_directory(BaseDirectory::app_data);
  if (!data) return make_error("the data directory cannot be found");
  options.data_folder = *data;
  auto platform = platform::WebViewApp::create(options);
  if (!platform.ok()) return std::move(platform).take_error();
  // An empty platform result yields an empty pointer rather than an error, and run_with exits with
  // status 0 on it.
  if (!*platform) return std::unique_ptr<Application>();
  app->platform_ = std::move(platform).value();
  app->runtime_ = std::make_unique<AsyncRuntime>([](Task task) { platform::post_to_main_loop(std::move(task)); });

  // Core modules after the services, then the channel module.
  AppInfo info{app->context_.config.product_name, app->context_.config.version, app->context_.config.identifier,
               app->context_.config.windows.empty() ? "" : app->context_.config.windows.front().title};
  // A later registration of a name replaces an earlier one. This re-adds the path service, then
  // adds the core modules, and adds the channel module last.
  app->services_.add(services::make_path_service());
  for (auto& module : make_core_modules(info, *app)) app->services_.add(std::move(module));
  app->services_.add(make_channel_module());

  AsyncRuntime* runtime = app->runtime_.get();
  // The dispatcher gets two executors: one posts to the main loop, the other spawns on the
  // runtime. The runtime pointer is captured raw, so the dispatcher must not outlive runtime_.
  app->dispatcher_ = std::make_unique<Dispatcher>(
      app->invoke_key_, app->services_, *app->context_.authority,
      [](Task task) { platform::post_to_main_loop(std::move(task)); },
      [runtime](Task task) { runtime->spawn(std::move(task)); });

  Application* self = app.get();
  // The handlers capture the raw Application pointer. They must not be invoked after this
  // Application is destroyed.
  app->platform_->register_scheme(std::string(kAssetScheme), [self](platform::SchemeRequest request,
                                                                    platform::SchemeResponder respond) {
    self->handle_asset(std::move(request), std::move(respond));
  });
  app->platform_->register_scheme(std::string(kIpcScheme), [self](platform::SchemeRequest request,
                                                                  platform::SchemeResponder respond) {
    self->handle_ipc(std::move(request), std::move(respond));
  });
  app->platform_->set_message_handler(std::string(kMessageHandlerName),
                                      [self](platform::ScriptMessage message, platform::MessageResponder respond) {
                                        self->handle_channel_message(std::move(message), std::move(respond));
                                      });
  app->platform_->set_side_handler([self](Result<platform::SideRequest> message, platform::SideResponder respond) {
    self->handle_side_message(std::move(message), std::move(respond));
  });

  // Services are set up in registration order, after every handler exists. The first failure
  // aborts the build and names the service in the message.
  for (auto& service : app->services_.services()) {
    auto ready = service->setup(*app);
    if (!ready.ok()) return make_error("failed to set up service `" + std::string(service->name()) + "`: " + ready.error());
  }
  return app;
}

void Application::run() {
  // create_main_window runs from inside the platform loop. on_exit and runtime shutdown follow
  // only once run returns.
  platform_->run([this] { return create_main_window(); });
  for (auto& service : services_.services()) service->on_exit();
  runtime_->shutdown();
}

Result<void> Application::create_main_window() {
  for (const auto& window : context_.config.windows) {
    // Windows whose create flag is false are skipped. The first window that fails to be created
    // ends the loop with its error.
    if (!window.create) continue;
    platform::WindowOptions options;
    options.label = window.label;
    options.title = window.title;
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
    options.devtools = window.devtools.value_or(false);
    options.icon_rgba = context_.default_window_icon.rgba;
    options.icon_width = context_.default_window_icon.width;
    options.icon_height = context_.default_window_icon.height;
    // The bridge script comes first, followed by each non-empty service page script in
    // registration order.
    options.user_scripts.push_back(bridge_script_);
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
  auto answer = serve_asset(*context_.assets, request.uri, context_.config.security.csp, page_origin_);
  platform::SchemeResponse response;
  response.status = answer.status;
  response.content_type = answer.content_type;
  response.headers = std::move(answer.headers);
  response.body = Bytes(answer.body.begin(), answer.body.end());
  respond(std::move(response));
}

// A caller is local only when both the stated origin and the web view URL's own origin equal
// page_origin_. The stated origin is the non-empty Origin header, or else the web view URL's
// origin. Otherwise the reported URL is the web view URL, or the stated origin when that URL is
// empty.
CallerOrigin Application::caller_origin(const std::string& webview_uri, const std::string* origin_header) const {
  // A request that names its origin must name ours; "null" (an opaque origin) is another one.
  std::string origin = origin_header && !origin_header->empty() ? *origin_header : origin_of(webview_uri);
  // Scheme, host and port must equal ours exactly.
  if (origin == page_origin_ && origin_of(webview_uri) == page_origin_) return CallerOrigin{true, {}};
  return CallerOrigin{false, webview_uri.empty() ? origin : webview_uri};
}

void Application::handle_ipc(platform::SchemeRequest request, platform::SchemeResponder respond) {
  // Every IPC response, preflight or not, allows only the page origin and exposes the status
  // header so page script can read it.
  std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", page_origin_},
      {"Access-Control-Expose-Headers", std::string(kHeaderStatus)},
  };
  // Preflight requests are answered at once and never reach the dispatcher.
  if (request.method == "OPTIONS") {
    platform::SchemeResponse preflight;
    preflight.status = 204;
    preflight.content_type = "text/plain";
    preflight.headers = cors;
    preflight.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
    preflight.headers.emplace_back("Access-Control-Allow-Headers", "*");
    respond(std::move(preflight));
    return;
  }

  IpcRequest ipc;
  std::string_view path = request.uri;
  // The command is the path after the IPC base, cut before any query or fragment, then
  // percent-decoded. "plugin%3Astore%7Cget?x=1" gives "plugin:store|get".
  if (path.starts_with(kIpcBase)) path.remove_prefix(kIpcBase.size());
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  ipc.command = percent_decode(path);
  ipc.headers = std::move(request.headers);
  ipc.body = std::move(request.body);
  auto origin_header = ipc.headers.find("origin");
  // This lookup finds only a header stored under the lower-case name "origin".
  ipc.origin = caller_origin(request.webview_uri, origin_header == ipc.headers.end() ? nullptr : &origin_header->second);
  ipc.window_label = request.window_label;
  ipc.webview_label = request.window_label;

  dispatcher_->dispatch(std::move(ipc), [respond = std::move(respond), cors](const IpcReply& reply) {
    platform::SchemeResponse response;
    // The HTTP status stays 200 even for failures. The outcome travels in the status header as
    // "ok" or "error".
    response.status = 200;
    response.content_type = reply.content_type;
    response.headers = cors;
    response.headers.emplace_back(std::string(kHeaderStatus), reply.ok ? "ok" : "error");
    response.headers.emplace_back("Content-Type", reply.content_type);
    response.body = reply.body;
    respond(std::move(response));
  });
}

void Application::handle_channel_message(platform::ScriptMessage message, platform::MessageResponder respond) {
  // Failures reply in the same JSON shape as successes, with the message text base64-encoded.
  auto failed = [&respond](std::string_view text) {
    respond(Json{{"status", "error"}, {"contentType", "text/plain"},
                 {"body", base64(Bytes(text.begin(), text.end()))}}.dump());
  };
  // The message must be a JSON object with a text command. Anything else, including a parse
  // rejected by its bounds, gets the malformed reply.
  auto bounded = parse_bounded_json(message.json);
  if (!bounded || !bounded->is_object() || !bounded->value("command", Json()).is_string())
    return failed(kMalformedMessage);
  Json& parsed = *bounded;

  IpcRequest ipc;
  ipc.command = parsed["command"].get<std::string>();
  ipc.headers = headers_from_json(parsed.value("headers", Json::object()));
  std::string body = parsed.value("body", std::string());
  // Only "base64" changes how the body is read, and a body that fails to decode gets the malformed
  // reply. Any other or missing encoding takes the body text's bytes as they are.
  if (parsed.value("bodyEncoding", std::string()) == "base64") {
    auto bytes = unbase64(body);
    if (!bytes) return failed(kMalformedMessage);
    ipc.body = std::move(*bytes);
  } else {
    ipc.body.assign(body.begin(), body.end());
  }
  // This channel carries no Origin header, so the web view URL alone decides whether the caller is
  // local.
  ipc.origin = caller_origin(message.webview_uri, nullptr);
  ipc.window_label = message.window_label;
  ipc.webview_label = message.window_label;

  dispatcher_->dispatch(std::move(ipc), [respond = std::move(respond)](const IpcReply& reply) {
    // Reply bodies are always base64, so binary data survives inside the JSON text.
    respond(Json{{"status", reply.ok ? "ok" : "error"}, {"contentType", reply.content_type},
                 {"body", base64(reply.body.bytes())}}.dump());
  });
}

void Application::handle_side_message(Result<platform::SideRequest> message, platform::SideResponder respond) {
  if (!message.ok()) {
    // Nothing of it is run; the web process learns only that the message was refused.
    const Bytes text(kMalformedMessage.begin(), kMalformedMessage.end());
    return respond(platform::SideReply{false, "text/plain; charset=utf-8", text});
  }
  IpcRequest ipc;
  ipc.command = std::move(message->command);
  // Headers that fail to parse become JSON null, which headers_from_json turns into no headers
  // rather than a refusal.
  ipc.headers = headers_from_json(parse_bounded_json(message->headers_json).value_or(Json()));
  ipc.body = std::move(message->body);
  ipc.origin = caller_origin(message->webview_uri, nullptr);
  ipc.window_label = message->window_label;
  ipc.webview_label = message->window_label;

  dispatcher_->dispatch(std::move(ipc), [respond = std::move(respond)](const IpcReply& reply) {
    respond(platform::SideReply{reply.ok, reply.content_type, reply.body});
  });
}

// With version 0.1.0 this gives "quillbrace-http/0.1.0".
std::string Application::user_agent_product() const {
  // The HTTP service names itself, not the product.
  return "quillbrace-http/" + context_.config.version;
}

std::optional<std::string> Application::base_directory(BaseDirectory which) const {
  // Each call asks the platform afresh; build uses it for both the web data folder and the data
  // folder.
  return platform::known_folder(which, context_.config.identifier);
}

void Application::emit(std::string_view event, Json payload) {
  // The page's emitter is called only if the bridge global exists. The event name is JSON-quoted,
  // and invalid UTF-8 in the payload is replaced instead of making dump throw.
  std::string script = "window.__QUILLBRACE_IPC__ && window.__QUILLBRACE_IPC__.__emit(" +
                       Json(std::string(event)).dump() + ", " +
                       payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  // Posting to the main loop is what allows emit from any thread. The script runs only in window
  // "main", and `this` must still be alive when the task runs.
  platform::post_to_main_loop([this, script = std::move(script)] { platform_->evaluate_script("main", script); });
}

// Returns null until build has created the platform object.
void* Application::main_window_native() const { return platform_ ? platform_->native_window("main") : nullptr; }

}  // namespace qb::framework
