#include "framework/transports.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "framework/bridge_script.hpp"
#include "framework/percent_encoding.hpp"
#include "framework/origin.hpp"

namespace qb::framework {

namespace {

// Header names of a call as the dispatcher reads them: lower case. A number or a truth value stands
// for its text, as a header set from script would.
std::map<std::string, std::string> headers_from_json(const Json& headers) {
  std::map<std::string, std::string> out;
  if (!headers.is_object()) return out;
  for (auto& [name, value] : headers.items()) {
    if (!value.is_string() && !value.is_number() && !value.is_boolean()) continue;
    out[ascii_lower(name)] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return out;
}

// Headers that the web view adds to every request of the page's: they are no part of the call,
// which the other transports carry without them.
bool added_by_web_view(const std::string& name) {
  static constexpr std::string_view kAdded[] = {"origin", "referer", "user-agent", "accept", "accept-language",
                                                "accept-encoding", "content-length", "cookie", "host", "connection"};
  for (auto added : kAdded)
    if (name == added) return true;
  return name.starts_with("sec-");
}

}  // namespace

InvokeTransports::InvokeTransports(std::string page_origin, Dispatcher& dispatcher)
    : page_origin_(std::move(page_origin)), dispatcher_(dispatcher) {}

CallerOrigin InvokeTransports::judge(const std::string& caller_origin, const std::string& committed_uri) const {
  // "null" (an opaque origin) and an empty one are others than ours; scheme, host and port must be
  // ours exactly, for the caller and for the document the view shows.
  if (caller_origin == page_origin_ && origin_of(committed_uri) == page_origin_)
    return CallerOrigin{true, {}};
  return CallerOrigin{false, committed_uri.empty() ? caller_origin : committed_uri};
}

void InvokeTransports::scheme(platform::SchemeRequest request, platform::SchemeResponder respond) {
  std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", page_origin_},
      {"Access-Control-Expose-Headers", std::string(kHeaderStatus)},
  };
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
  if (path.starts_with(kIpcBase)) path.remove_prefix(kIpcBase.size());
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  ipc.command = percent_decode(path);
  auto origin = request.headers.find("origin");
  ipc.origin = judge(origin == request.headers.end() ? std::string() : origin->second, request.committed_uri);
  std::erase_if(request.headers, [](const auto& header) { return added_by_web_view(header.first); });
  ipc.headers = std::move(request.headers);
  if (request.body) ipc.body = std::move(request.body);
  ipc.window_label = request.window_label;
  ipc.webview_label = request.window_label;

  dispatcher_.dispatch(std::move(ipc), [respond = std::move(respond), cors](const IpcReply& reply) {
    platform::SchemeResponse response;
    response.status = 200;
    response.content_type = reply.content_type;
    response.headers = cors;
    response.headers.emplace_back(std::string(kHeaderStatus), reply.ok ? "ok" : "error");
    response.headers.emplace_back("Content-Type", reply.content_type);
    response.body = reply.body;
    respond(std::move(response));
  });
}

void InvokeTransports::channel(platform::ScriptMessage message, platform::MessageResponder respond) {
  auto failed = [&respond](std::string_view text) {
    respond(Json{{"status", "error"}, {"contentType", "text/plain"},
                 {"body", base64_encode(Bytes(text.begin(), text.end()))}}.dump());
  };
  auto head = parse_bounded_json(message.head_json);
  if (!head || !head->is_object() || !head->value("command", Json()).is_string()) return failed(kMalformedMessage);

  IpcRequest ipc;
  ipc.command = (*head)["command"].get<std::string>();
  ipc.headers = headers_from_json(head->value("headers", Json::object()));
  // The relay in the channel's own script world names the document it runs in.
  const Json origin = head->value("origin", Json());
  ipc.origin = judge(origin.is_string() ? origin.get<std::string>() : std::string(), message.committed_uri);
  ipc.window_label = message.window_label;
  ipc.webview_label = message.window_label;
  const bool encoded = head->value("bodyEncoding", std::string()) == "base64";
  if (message.body) {
    ipc.body = platform::BodyReader([text = std::move(message.body), encoded](std::size_t limit) {
      if (!encoded) return text(limit);
      auto read = text((limit + 2) / 3 * 4);  // the longest base64 text of `limit` bytes
      if (read.status != platform::BodyRead::Status::ok) return read;
      auto bytes = base64_decode(std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()));
      if (!bytes.ok()) return platform::BodyRead::failed(std::string(kMalformedMessage));
      if (bytes->size() > limit) return platform::BodyRead::larger();
      return platform::BodyRead::of(std::move(bytes).value());
    });
  }

  dispatcher_.dispatch(std::move(ipc), [respond = std::move(respond)](const IpcReply& reply) {
    respond(Json{{"status", reply.ok ? "ok" : "error"}, {"contentType", reply.content_type},
                 {"body", base64_encode(reply.body.bytes())}}.dump());
  });
}

void InvokeTransports::side(Result<platform::SideRequest> message, platform::SideResponder respond) {
  if (!message.ok()) {
    // Nothing of it is run; the web process learns only that the message was refused.
    const Bytes text(kMalformedMessage.begin(), kMalformedMessage.end());
    return respond(platform::SideReply{false, "text/plain; charset=utf-8", text});
  }
  IpcRequest ipc;
  ipc.command = std::move(message->command);
  ipc.headers = headers_from_json(parse_bounded_json(message->headers_json).value_or(Json()));
  if (message->body) {
    ipc.body = platform::BodyReader([read = std::move(message->body)](std::size_t limit) {
      // The web process learns only that the message was malformed; the shell's log says why.
      auto body = read(limit);
      if (body.status == platform::BodyRead::Status::unreadable) body.error = std::string(kMalformedMessage);
      return body;
    });
  }
  ipc.origin = judge(message->frame_origin, message->committed_uri);
  ipc.window_label = message->window_label;
  ipc.webview_label = message->window_label;

  dispatcher_.dispatch(std::move(ipc), [respond = std::move(respond)](const IpcReply& reply) {
    respond(platform::SideReply{reply.ok, reply.content_type, reply.body});
  });
}

}  // namespace qb::framework
