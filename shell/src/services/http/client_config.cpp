/*
 * Turns a fetch call's arguments into a `ClientConfig` and refuses each malformed field with an
 * invalid-args error that names `clientConfig` and the command. `read_client_config` finds the
 * config either in the JSON arguments or, for a call with a raw body, in the percent-encoded
 * `clientConfig` header. In the header case the raw body becomes the request data. The helpers
 * check JSON types and word their reasons as "invalid type: X, expected Y".
 */
#include "services/http/client_config.hpp"

#include "framework/percent_encoding.hpp"

#include <limits>

#include "framework/args.hpp"

namespace qb::services::http {

namespace {

using framework::invalid_args_text;

constexpr std::string_view kArgument = "clientConfig";

Error invalid(const framework::InvokeRequest& request, const std::string& reason) {
  return make_error(invalid_args_text(kArgument, request.name, reason));
}

std::string type_reason(const Json& value, std::string_view expected) {
  return "invalid type: " + framework::detail::json_type_for_error(value) + ", expected " + std::string(expected);
}

Result<std::string> text_field(const framework::InvokeRequest& request, const Json& object, const char* key) {
  auto found = object.find(key);
  // A required string field fails both when it is absent and when it is not a string.
  if (found == object.end()) return invalid(request, std::string("missing field `") + key + "`");
  if (!found->is_string()) return invalid(request, type_reason(*found, "a string"));
  return found->get<std::string>();
}

Result<std::optional<std::uint64_t>> number_field(const framework::InvokeRequest& request, const Json& object,
                                                  const char* key) {
  auto found = object.find(key);
  // Absent and null both mean the number was not given.
  if (found == object.end() || found->is_null()) return std::optional<std::uint64_t>{};
  // Unsigned numbers and non-negative signed integers are accepted; floats and negative numbers
  // fail with "expected u64".
  if (!found->is_number_unsigned() && !(found->is_number_integer() && found->get<std::int64_t>() >= 0))
    return invalid(request, type_reason(*found, "u64"));
  return std::optional<std::uint64_t>(found->get<std::uint64_t>());
}

Result<Bytes> byte_list(const framework::InvokeRequest& request, const Json& list) {
  if (!list.is_array()) return invalid(request, type_reason(list, "a sequence"));
  Bytes bytes;
  bytes.reserve(list.size());
  for (const Json& item : list) {
    // Each element must be an integer from 0 to 255: 256 or -1 fail as "expected u8", while 1.5 or
    // "1" fail as a type error.
    if (item.is_number_unsigned() || item.is_number_integer()) {
      auto value = item.get<std::int64_t>();
      if (value < 0 || value > 255)
        return invalid(request, "invalid value: integer `" + item.dump() + "`, expected u8");
      bytes.push_back(static_cast<std::uint8_t>(value));
    } else {
      return invalid(request, type_reason(item, "u8"));
    }
  }
  return bytes;
}

// One proxy entry: a URL text, or {url, basicAuth: {username, password}, noProxy}.
Result<std::string> proxy_entry(const framework::InvokeRequest& request, const Json& entry, ProxyChoice& choice) {
  // A plain string is the proxy URL alone, with no credentials and no `noProxy`.
  if (entry.is_string()) return entry.get<std::string>();
  if (!entry.is_object()) return invalid(request, type_reason(entry, "a proxy"));
  QB_TRY_ASSIGN(auto url, text_field(request, entry, "url"));
  if (auto auth = entry.find("basicAuth"); auth != entry.end() && !auth->is_null()) {
    if (!auth->is_object()) return invalid(request, type_reason(*auth, "basic authentication"));
    // Credentials and `noProxy` are written to the shared `choice`, so when several entries carry
    // them, the last entry read (in the order all, http, https) decides.
    QB_TRY_ASSIGN(choice.username, text_field(request, *auth, "username"));
    QB_TRY_ASSIGN(choice.password, text_field(request, *auth, "password"));
  }
  if (auto no_proxy = entry.find("noProxy"); no_proxy != entry.end() && !no_proxy->is_null()) {
    if (!no_proxy->is_string()) return invalid(request, type_reason(*no_proxy, "a string"));
    choice.settings.no_proxy = no_proxy->get<std::string>();
  }
  return url;
}

Result<ProxyChoice> proxy_config(const framework::InvokeRequest& request, const Json& value) {
  if (!value.is_object()) return invalid(request, type_reason(value, "proxy settings"));
  ProxyChoice choice;
  // Each present key writes its URL through the matching pointer into `settings`; absent or null
  // keys leave that field unset.
  for (auto [key, target] : {std::pair{"all", &choice.settings.all}, std::pair{"http", &choice.settings.http},
                             std::pair{"https", &choice.settings.https}}) {
    auto found = value.find(key);
    if (found == value.end() || found->is_null()) continue;
    QB_TRY_ASSIGN(*target, proxy_entry(request, *found, choice));
  }
  return choice;
}

}  // namespace

Result<ClientConfig> read_client_config(framework::InvokeRequest& request) {
  Json config;
  std::optional<Bytes> raw_data;
  // A raw-body call carries the config in the header, and its body bytes become `data`, so a
  // `data` field inside the header is not read.
  if (request.raw_body) {
    auto header = request.headers.find(std::string(kClientConfigHeader));
    if (header == request.headers.end())
      return make_error(invalid_args_text(kArgument, request.name, framework::missing_key_reason(request.name, kArgument)));
    JsonRefusal refusal;
    // The header is decoded and then parsed with a depth bound; `refusal.too_deep` chooses the
    // depth reason over the generic not-JSON text.
    auto parsed = parse_bounded_json(framework::percent_decode(header->second), &refusal);
    if (!parsed)
      return invalid(request, refusal.too_deep ? refusal.reason() : "the clientConfig header is not JSON");
    config = std::move(*parsed);
    raw_data = std::move(request.raw);
    // After the move, `request.raw` is cleared and left empty.
    request.raw.clear();
  } else {
    // Non-object args and a missing key both give the missing-key error.
    auto found = request.args.is_object() ? request.args.find(std::string(kArgument)) : request.args.end();
    if (!request.args.is_object() || found == request.args.end())
      return make_error(invalid_args_text(kArgument, request.name, framework::missing_key_reason(request.name, kArgument)));
    config = std::move(*found);
  }
  if (!config.is_object()) return invalid(request, type_reason(config, "struct ClientConfig"));

  ClientConfig result;
  QB_TRY_ASSIGN(result.method, text_field(request, config, "method"));
  QB_TRY_ASSIGN(result.url, text_field(request, config, "url"));

  auto headers = config.find("headers");
  // `headers` is required, unlike `data`, the redirect limit, the timeout and the proxy.
  if (headers == config.end()) return invalid(request, "missing field `headers`");
  if (!headers->is_array()) return invalid(request, type_reason(*headers, "a sequence"));
  for (const Json& pair : *headers) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return invalid(request, type_reason(pair, "a pair of strings"));
    result.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }

  if (raw_data) {
    result.data = std::move(raw_data);
  } else if (auto data = config.find("data"); data != config.end() && !data->is_null()) {
    QB_TRY_ASSIGN(result.data, byte_list(request, *data));
  }

  QB_TRY_ASSIGN(auto redirects, number_field(request, config, "maxRedirections"));
  if (redirects)
    result.max_redirections = static_cast<unsigned>(std::min<std::uint64_t>(*redirects, std::numeric_limits<unsigned>::max()));
  QB_TRY_ASSIGN(auto timeout, number_field(request, config, "connectTimeout"));
  if (timeout)
    result.connect_timeout_ms = static_cast<long>(std::min<std::uint64_t>(*timeout, std::numeric_limits<int>::max()));
  if (auto proxy = config.find("proxy"); proxy != config.end() && !proxy->is_null()) {
    QB_TRY_ASSIGN(result.proxy, proxy_config(request, *proxy));
  }
  if (auto danger = config.find("danger"); danger != config.end() && !danger->is_null()) result.danger = true;
  return result;
}

}  // namespace qb::services::http
