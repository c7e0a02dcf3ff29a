#pragma once
// The HTTP client behind the `http` service: libcurl transfers in one multi handle, driven by a
// pump that runs on the worker pool while any transfer has work, so the window's thread never
// waits and any number of requests can be in flight. Each request carries its own options;
// connections, TLS sessions and cookies are shared through the jar's share handle.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/async_runtime.hpp"
#include "base/result.hpp"
#include "framework/url.hpp"
#include "platform/main_loop_timer.hpp"
#include "platform/proxy_settings.hpp"
#include "services/http/body_stream.hpp"

namespace qb::services::http {

class CookieJar;

using HeaderPair = std::pair<std::string, std::string>;

struct ClientOptions {
  // Keep connections alive and resume TLS sessions across requests. Off, every request opens
  // its own connection with a full handshake.
  bool share_connections = true;
  // Trusted besides the built-in roots. Only tests set it, to reach a local TLS server.
  std::string extra_roots_pem;
  // Body bytes held for the page before the transfer is paused. Every read of the page costs a
  // round trip whatever its size, so a fast download goes in few large pieces.
  std::size_t body_buffer_limit = 8u << 20;
  // Runs the hand-back of freed memory a moment after the last transfer ends; none, never.
  std::shared_ptr<platform::MainLoopTimer> release_timer;
};

struct ProxyChoice {
  platform::ProxySettings settings;
  std::string username;  // basic authentication at the proxy; empty for none
  std::string password;
};

struct PreparedRequest {
  std::string method;
  framework::Url url;
  std::vector<HeaderPair> headers;    // as they go out, in order
  std::shared_ptr<const Bytes> body;  // none when null
  unsigned max_redirections = 10;
  std::optional<long> connect_timeout_ms;
  std::optional<ProxyChoice> proxy;  // replaces the system's settings
  // Scope check of every redirect target before it is followed.
  std::function<Result<void>(const framework::Url&)> check_redirect;
};

struct ResponseHead {
  long status = 0;
  std::string status_text;
  std::string url;
  std::vector<HeaderPair> headers;  // names in lower case, in the answer's order
  bool set_cookies = false;         // some answer on the way set cookies
};

inline constexpr std::string_view kCanceledText = "Request canceled";

class HttpClient {
 public:
  // Runs once, on the pump's thread: the head, or the failure text of the send.
  using HeadHandler = std::function<void(Result<ResponseHead>, std::shared_ptr<BodyStream>)>;

  HttpClient(framework::AsyncRuntime& runtime, std::shared_ptr<CookieJar> jar, ClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the request; the answer switches the cancel switch (a pending send then fails with
  // "Request canceled"). Callable from any thread.
  std::function<void()> send(PreparedRequest request, HeadHandler on_head);

  // Ends every transfer; later sends fail at once.
  void shutdown();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace qb::services::http
