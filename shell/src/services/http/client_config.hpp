#pragma once
// The argument of `plugin:http|fetch`: one JSON object `clientConfig`, or the request body as
// the call's raw body with the rest of the object, percent-encoded JSON, in the request header
// `clientConfig` (which spares a large body the list-of-numbers form).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/invoke.hpp"
#include "base/result.hpp"
#include "services/http/http_client.hpp"

namespace qb::services::http {

inline constexpr std::string_view kClientConfigHeader = "clientconfig";

struct ClientConfig {
  std::string method;
  std::string url;
  std::vector<HeaderPair> headers;
  std::optional<Bytes> data;
  std::optional<unsigned> max_redirections;
  std::optional<long> connect_timeout_ms;
  std::optional<ProxyChoice> proxy;
  bool danger = false;  // relaxed certificate checks were asked for
};

Result<ClientConfig> read_client_config(framework::InvokeRequest& request);

}  // namespace qb::services::http
