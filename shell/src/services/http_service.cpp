/*
 * Exposes HTTP fetching to the page as the http service, with five commands that each run as a job
 * on the worker pool. fetch validates the page's request, checks its URL and proxies against the
 * page's access grants, and stores a FetchRequest resource. fetch_send starts that request on the
 * HttpClient and answers with the head and a FetchBody resource. fetch_read_body hands the body
 * over piece by piece, and the two cancel commands end a request or a body. data: URLs are
 * answered from memory without the client; the cookie jar is loaded at setup and saved when an
 * answer sets cookies and at exit.
 */
#include "services/http_service.hpp"

#include <memory>
#include <string>

#include "framework/app_handle.hpp"
#include "framework/args.hpp"
#include "framework/command_table.hpp"
#include "framework/url.hpp"
#include "platform/files.hpp"
#include "platform/main_loop_timer.hpp"
#include "services/http/body_stream.hpp"
#include "services/http/client_config.hpp"
#include "services/http/cookie_jar.hpp"
#include "services/http/data_url.hpp"
#include "services/http/fetch_resources.hpp"
#include "services/http/header_rules.hpp"

namespace qb::services {

namespace {

using namespace qb::services::http;
using framework::InvokeRequest;
using framework::ResponderPtr;

// Checked only after the URL has been decoded or admitted, so those failures are reported first.
constexpr std::string_view kDangerText = "dangerous settings used but are not enabled";
constexpr std::string_view kCookieFile = ".cookies";

// Builds the head as the page sees it: headers become [name, value] pairs in their order, and rid
// names the body's resource.
Json head_json(long status, std::string_view status_text, const std::string& url,
               const std::vector<HeaderPair>& headers, framework::ResourceId body_rid) {
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back(Json::array({name, value}));
  return Json{{"status", status}, {"statusText", status_text}, {"url", url}, {"headers", std::move(list)},
              {"rid", body_rid}};
}

// Shared by the service and by every worker job, each of which holds it by shared_ptr, so the
// state outlives any command in flight.
struct HttpState : std::enable_shared_from_this<HttpState> {
  explicit HttpState(ClientOptions options) : options(std::move(options)) {}

  framework::AppHandle* app = nullptr;
  ClientOptions options;
  std::shared_ptr<CookieJar> jar;
  // Null until setup; the destructor and on_exit check for it.
  std::unique_ptr<HttpClient> client;

  framework::ResourceTable& resources() { return app->resources(); }

  // A proxy that the page names sees each request whole, cookies and credentials included, so it
  // must be a server of the scope; the system's proxies are the user's choice and are not held to
  // it. libcurl is given each URL as it was checked, so the two parsers cannot disagree on it.
  Result<void> admit_proxies(const framework::AccessGrants& grants, ProxyChoice& proxy) {
    // Each non-empty proxy must parse as an http or https URL and pass the page's scope check, and
    // it is then replaced by its parsed href.
    for (std::string* target : {&proxy.settings.all, &proxy.settings.http, &proxy.settings.https}) {
      if (target->empty()) continue;  // no proxy for those requests
      auto parsed = framework::Url::parse(*target);
      if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https"))
        return make_error(framework::RuntimeAuthority::url_refusal_text(parsed.ok() ? parsed->href() : *target));
      QB_TRY(app->authority().check_url(grants, *parsed));
      *target = parsed->href();
    }
    return {};
  }

  // Validates the method, every header name and value, the scheme, the scope and the proxies
  // before anything is stored. Header names are lowercased, and forbidden headers are dropped
  // silently rather than refused.
  Result<Json> fetch(InvokeRequest& request) {
    QB_TRY_ASSIGN(ClientConfig config, read_client_config(request));
    QB_TRY_ASSIGN(framework::Url url, framework::Url::parse(config.url));
    if (!is_valid_method(config.method)) return make_error(std::string(kInvalidMethodText));

    std::vector<HeaderPair> headers;
    for (auto& [name, value] : config.headers) {
      if (!is_valid_header_name(name)) return make_error(std::string(kInvalidHeaderNameText));
      if (!is_valid_header_value(value)) return make_error(std::string(kInvalidHeaderValueText));
      std::string lower = ascii_lower(name);
      if (is_forbidden_request_header(lower)) continue;
      headers.emplace_back(std::move(lower), std::move(value));
    }

    const std::string& scheme = url.scheme();
    // A data: URL is decoded now, so a malformed one fails at fetch rather than at send.
    if (scheme == "data") {
      QB_TRY_ASSIGN(auto body, process_data_url(url.href()));
      if (config.danger) return make_error(std::string(kDangerText));
      return Json(resources().add(std::make_shared<FetchRequest>(url.href(), std::move(body))));
    }
    if (scheme != "http" && scheme != "https") return make_error("scheme " + scheme + " not supported");
    QB_TRY(app->authority().check_url(request.grants, url));
    if (config.proxy) QB_TRY(admit_proxies(request.grants, *config.proxy));
    if (config.danger) return make_error(std::string(kDangerText));

    // An exact comparison is enough because every name was lowercased above.
    auto has = [&](std::string_view name) {
      for (const auto& header : headers)
        if (header.first == name) return true;
      return false;
    };
    // A POST or PUT without data still sends a zero content length.
    if ((config.method == "POST" || config.method == "PUT") && !config.data) headers.emplace_back("content-length", "0");
    // With a range header, the body is requested unencoded.
    if (has("range")) headers.emplace_back("accept-encoding", "identity");
    // The page's own user-agent wins; otherwise the app's product string goes out.
    if (!has("user-agent")) headers.emplace_back("user-agent", app->user_agent_product());
    // The origin header is always appended last, carrying the page's origin.
    headers.emplace_back("origin", app->page_origin());

    PreparedRequest prepared;
    prepared.method = std::move(config.method);
    prepared.url = std::move(url);
    prepared.headers = std::move(headers);
    if (config.data) prepared.body = std::make_shared<const Bytes>(std::move(*config.data));
    // Allows ten redirects when the page names no limit; 0 turns following off.
    prepared.max_redirections = config.max_redirections.value_or(10);
    prepared.connect_timeout_ms = config.connect_timeout_ms;
    prepared.proxy = std::move(config.proxy);
    // Every redirect target meets the same scope as the page's own URL.
    prepared.check_redirect = [app = app, grants = request.grants](const framework::Url& target) {
      return app->authority().check_url(grants, target);
    };
    // The prepared request waits as a resource until fetch_send takes it.
    return Json(resources().add(std::make_shared<FetchRequest>(std::move(prepared))));
  }

  // A FetchRequest is sent at most once. A second send finds it used, and one canceled before it
  // was sent is removed and fails.
  Result<void> fetch_send(InvokeRequest& request, const ResponderPtr& responder) {
    QB_TRY_ASSIGN(auto rid, framework::arg<std::uint64_t>(request, "rid"));
    QB_TRY_ASSIGN(auto fetch, resources().get<FetchRequest>(rid));
    switch (fetch->begin_send()) {
      case FetchRequest::Start::used: return make_error(framework::invalid_resource_text(rid));
      case FetchRequest::Start::canceled:
        (void)resources().take<FetchRequest>(rid);
        return make_error(std::string(kCanceledText));
      case FetchRequest::Start::ready: break;
    }
    // A data: URL is answered at once as 200 OK, with its MIME type as the only header and its
    // bytes as an already completed body.
    if (fetch->is_data()) {
      auto answer = fetch->take_data();
      (void)resources().take<FetchRequest>(rid);
      auto body_rid = resources().add(std::make_shared<FetchBody>(BodyStream::complete(std::move(answer.body.data))));
      responder->ok(head_json(200, "OK", answer.url, {{"content-type", answer.body.mime_type}}, body_rid));
      return {};
    }
    // Runs on the pump's thread once the head or the send's failure arrives, and removes the
    // request resource in either case.
    auto on_head = [state = shared_from_this(), request_rid = rid, responder](
                       Result<ResponseHead> head, std::shared_ptr<BodyStream> body) {
      (void)state->resources().take<FetchRequest>(request_rid);
      // A failed send is answered as a failure and handling ends here.
      if (responder->answer_failure(head)) return;
      const bool set_cookies = head->set_cookies;
      auto answer = [state, responder, head = std::move(head).value(), body] {
        auto body_rid = state->resources().add(std::make_shared<FetchBody>(body));
        responder->ok(head_json(head.status, head.status_text, head.url, head.headers, body_rid));
      };
      // Without new cookies, the answer goes out on the pump's thread.
      if (!set_cookies) return answer();
      // The jar reaches the disk before the page sees the answer that changed it.
      state->app->runtime().spawn([state, answer = std::move(answer)] {
        state->jar->save();
        answer();
      });
    };
    // The client's cancel switch is stored on the request resource, where fetch_cancel reaches it.
    fetch->set_abort(client->send(fetch->take_request(), std::move(on_head)));
    return {};
  }

  // Each call answers one read: a piece of body bytes, the end, or the failure. Both the end and a
  // failure remove the body resource.
  Result<void> fetch_read_body(InvokeRequest& request, const ResponderPtr& responder) {
    QB_TRY_ASSIGN(auto rid, framework::arg<std::uint64_t>(request, "rid"));
    QB_TRY_ASSIGN(auto body, resources().get<FetchBody>(rid));
    body->stream->read([state = shared_from_this(), rid, responder](BodyRead read) {
      switch (read.kind) {
        case BodyRead::Kind::data: {
          // The page's chunk ends in its flag: 0, more follows. Sealed, the piece crosses to the
          // page as the memory file it was written into.
          constexpr std::uint8_t kMore = 0;
          // The flag byte is appended to the piece and the piece is sealed into shared memory;
          // either step can fail.
          auto piece = [&]() -> Result<platform::SharedBytes> {
            QB_TRY(read.bytes->append({&kMore, 1}));
            return std::move(*read.bytes).seal();
          }();
          // Nothing more can be handed over: the transfer ends with it.
          if (!piece) {
            // A piece that cannot be handed over removes the resource and cancels the stream with
            // that error.
            if (auto taken = state->resources().take<FetchBody>(rid)) (*taken)->stream->cancel(piece.error());
          }
          return responder->answer(std::move(piece));
        }
        case BodyRead::Kind::end:
          (void)state->resources().take<FetchBody>(rid);
          return responder->bytes(qb::Bytes{1});
        case BodyRead::Kind::failed:
          (void)state->resources().take<FetchBody>(rid);
          return responder->fail(read.error);
      }
    });
    return {};
  }

  // Leaves the resource in place: fetch_send removes it if the request has not been sent yet,
  // otherwise the pending head does.
  Result<void> fetch_cancel(InvokeRequest& request, const ResponderPtr& responder) {
    QB_TRY_ASSIGN(auto rid, framework::arg<std::uint64_t>(request, "rid"));
    QB_TRY_ASSIGN(auto fetch, resources().get<FetchRequest>(rid));
    fetch->cancel();
    responder->ok();
    return {};
  }

  // The body resource is taken out before its stream is canceled.
  Result<void> fetch_cancel_body(InvokeRequest& request, const ResponderPtr& responder) {
    QB_TRY_ASSIGN(auto rid, framework::arg<std::uint64_t>(request, "rid"));
    QB_TRY_ASSIGN(auto body, resources().take<FetchBody>(rid));
    body->stream->cancel(std::string(kCanceledText));
    responder->ok();
    return {};
  }

  // fetch is answered with its own result, either a resource id or a refusal.
  Result<void> fetch_command(InvokeRequest& request, const ResponderPtr& responder) {
    responder->answer(fetch(request));
    return {};
  }
};

class HttpService : public framework::TableService<HttpService> {
 public:
  explicit HttpService(ClientOptions options) : state_(std::make_shared<HttpState>(std::move(options))) {}
  // Shutting down fails every transfer still pending with the canceled text.
  ~HttpService() override {
    if (state_->client) state_->client->shutdown();
  }

  std::string_view name() const override { return "http"; }

  Result<void> setup(framework::AppHandle& app) override {
    QB_TRY(TableService::setup(app));
    state_->app = &app;
    // The jar is built from share_connections, the same flag that the client uses for reuse.
    state_->jar = std::make_shared<CookieJar>(state_->options.share_connections);
    // Without an app-local data folder, the jar starts empty and is not loaded.
    if (auto folder = app.base_directory(framework::BaseDirectory::app_local_data)) {
      platform::remove_abandoned_temporary_files(*folder);  // of a run killed during a save
      state_->jar->load(*folder + "/" + std::string(kCookieFile));
    }
    // The client is given a copy of the options, the release timer included.
    state_->client = std::make_unique<HttpClient>(app.runtime(), state_->jar, state_->options);
    return {};
  }

  static const framework::CommandTable<HttpService>& commands() {
    // Every command runs on the worker pool, where curl is driven.
    using Command = Result<void> (HttpState::*)(InvokeRequest&, const ResponderPtr&);
    // Wraps a command so that the call returns at once while the command runs as a worker job. The
    // request is moved into shared storage because the job outlives the call, and a command that
    // fails to start is answered with its failure.
    auto on_worker = [](Command command) {
      return [command](HttpService& self, framework::InvokeCall& call) -> Result<void> {
        auto request = std::make_shared<InvokeRequest>(std::move(call.request));
        self.app_->runtime().spawn([state = self.state_, command, request, responder = call.responder] {
          auto started = ((*state).*command)(*request, responder);
          responder->answer_failure(started);
        });
        return {};
      };
    };
    static const framework::CommandTable<HttpService> table{
        {"fetch", on_worker(&HttpState::fetch_command)},
        {"fetch_send", on_worker(&HttpState::fetch_send)},
        {"fetch_read_body", on_worker(&HttpState::fetch_read_body)},
        {"fetch_cancel", on_worker(&HttpState::fetch_cancel)},
        {"fetch_cancel_body", on_worker(&HttpState::fetch_cancel_body)},
    };
    return table;
  }

  // Transfers are ended first, and then the jar is written out.
  void on_exit() override {
    if (state_->client) state_->client->shutdown();
    if (state_->jar) state_->jar->save();
  }

 private:
  std::shared_ptr<HttpState> state_;
};

}  // namespace

framework::ServicePtr make_http_service() {
  http::ClientOptions options;
  // The default service hands freed memory back on a main-loop timer; the overload below takes its
  // options as given.
  options.release_timer = platform::make_main_loop_timer();
  return make_http_service(std::move(options));
}

framework::ServicePtr make_http_service(http::ClientOptions options) {
  return std::make_shared<HttpService>(std::move(options));
}

}  // namespace qb::services
