#include "framework/dispatcher.hpp"

#include "base/text.hpp"
#include "framework/args.hpp"
#include "platform/constant_time.hpp"

namespace qb::framework {

namespace {
constexpr std::size_t kRememberedCalls = 1024;
// Answers kept for resent calls; past this the oldest bodies are dropped (body chunks can be large).
constexpr std::size_t kRememberedReplyBytes = 8 * 1024 * 1024;
// A body larger than this is not kept at all, and a kept one is copied into plain memory: what is
// remembered holds no descriptor and no room in the reply region.
constexpr std::size_t kRememberedBodyBytes = 64 * 1024;
constexpr std::string_view kForgottenReplyText = "the answer to this call is no longer available";
constexpr std::string_view kPluginPrefix = "plugin:";
// Argument objects from this size on are parsed on the worker pool, so that a large body (a
// request body as a list of numbers is megabytes of text) never holds up the window's loop.
constexpr std::size_t kParseOnLoopBytes = 64 * 1024;

// A header value as one set from script travels: blanks, tabs and line ends at either end dropped;
// one that still holds a line end or a NUL is no header value.
Result<std::string> normalised_header(std::string_view name, std::string_view value) {
  value = trim_http_blanks(value);
  if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
    return make_error(invalid_header_text(name));
  return std::string(value);
}

Result<Bytes> read_body(CallBody& body) {
  auto read = body.read(kMaxInvokeBodyBytes);
  switch (read.status) {
    case platform::BodyRead::Status::ok: return std::move(read.bytes);
    case platform::BodyRead::Status::too_large: return make_error(std::string(kBodyTooLargeText));
    case platform::BodyRead::Status::unreadable: break;
  }
  return make_error(std::move(read.error));
}

IpcReply forgotten_reply() {
  return IpcReply{false, "text/plain; charset=utf-8", Bytes(kForgottenReplyText.begin(), kForgottenReplyText.end())};
}

const std::string* header(const IpcRequest& request, const std::string& name) {
  auto found = request.headers.find(name);
  return found == request.headers.end() ? nullptr : &found->second;
}
}  // namespace

std::string invalid_header_text(std::string_view name) {
  std::string text = "invalid header value for `";
  text.append(name).append("`");
  return text;
}

std::string command_not_found_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not found");
  return text;
}

IpcReply to_ipc_reply(InvokeReply reply) {
  IpcReply out;
  switch (reply.kind) {
    case InvokeReply::Kind::json: {
      out.content_type = "application/json";
      auto text = reply.json.dump(-1, ' ', false, Json::error_handler_t::replace);
      out.body = Bytes(text.begin(), text.end());
      break;
    }
    case InvokeReply::Kind::raw:
      out.content_type = "application/octet-stream";
      out.body = std::move(reply.raw);
      break;
    case InvokeReply::Kind::error:
      out.ok = false;
      out.content_type = "text/plain; charset=utf-8";
      out.body = Bytes(reply.error.begin(), reply.error.end());
      break;
  }
  return out;
}

Dispatcher::Dispatcher(std::string invoke_key, const ServiceRegistry& services,
                       const RuntimeAuthority& authority, std::function<void(Task)> post_to_main,
                       std::function<void(Task)> spawn)
    : invoke_key_(std::move(invoke_key)),
      services_(services),
      authority_(authority),
      post_to_main_(std::move(post_to_main)),
      spawn_(std::move(spawn)) {}

bool Dispatcher::key_matches(const std::string& key) const {
  return platform::equal_in_constant_time(key, invoke_key_);
}

std::shared_ptr<Dispatcher::CallRecord> Dispatcher::remember(const std::string& call_id,
                                                             ReplyFn& on_reply, bool& is_repeat) {
  std::lock_guard lock(calls_mutex_);
  auto found = calls_.find(call_id);
  if (found != calls_.end()) {
    is_repeat = true;
    if (!found->second->done) found->second->waiting.push_back(std::move(on_reply));
    return found->second;
  }
  is_repeat = false;
  auto record = std::make_shared<CallRecord>();
  record->waiting.push_back(std::move(on_reply));
  calls_.emplace(call_id, record);
  call_order_.push_back(call_id);
  while (call_order_.size() > kRememberedCalls) {
    auto oldest = calls_.find(call_order_.front());
    if (oldest != calls_.end()) remembered_bytes_ -= oldest->second->reply.body.size();
    calls_.erase(oldest);
    call_order_.pop_front();
  }
  return record;
}

void Dispatcher::complete(const std::shared_ptr<CallRecord>& record, IpcReply reply) {
  std::vector<ReplyFn> waiting;
  IpcReply kept = reply.body.size() <= kRememberedBodyBytes
                      ? IpcReply{reply.ok, reply.content_type, reply.body.in_memory()}
                      : forgotten_reply();
  {
    std::lock_guard lock(calls_mutex_);
    record->done = true;
    record->forgotten = reply.body.size() > kRememberedBodyBytes;
    record->reply = std::move(kept);
    remembered_bytes_ += record->reply.body.size();
    waiting = std::move(record->waiting);
    record->waiting.clear();
  }
  for (auto& fn : waiting) fn(reply);

  std::lock_guard lock(calls_mutex_);
  for (auto& id : call_order_) {
    if (remembered_bytes_ <= kRememberedReplyBytes) break;
    auto found = calls_.find(id);
    if (found == calls_.end() || !found->second->done || found->second->forgotten) continue;
    remembered_bytes_ -= found->second->reply.body.size();
    found->second->forgotten = true;
    found->second->reply = forgotten_reply();
    remembered_bytes_ += found->second->reply.body.size();
  }
}

platform::BodyRead CallBody::read(std::size_t limit) {
  if (reader_) return std::exchange(reader_, nullptr)(limit);
  if (bytes_.size() > limit) return platform::BodyRead::larger();
  return platform::BodyRead::of(std::move(bytes_));
}

bool Dispatcher::dispatch(IpcRequest request, ReplyFn on_reply) {
  const std::string* key = header(request, std::string(kHeaderInvokeKey));
  if (!key || !key_matches(*key)) return false;

  // The caller is judged before a remembered answer is looked up: a caller that may not make the
  // call never gets the answer of one that could, whatever callback numbers it names.
  auto grants = check_caller(request);
  if (!grants) {
    IpcReply reply = to_ipc_reply(InvokeReply::fail(grants.error()));
    post_to_main_([on_reply = std::move(on_reply), reply = std::move(reply)] { on_reply(reply); });
    return true;
  }

  const std::string* callback = header(request, "x-qb-callback");
  const std::string* error = header(request, "x-qb-error");
  std::string call_id = (callback ? *callback : "") + ":" + (error ? *error : "") + ":" + request.command;

  bool is_repeat = false;
  auto record = remember(call_id, on_reply, is_repeat);
  if (is_repeat) {
    std::unique_lock lock(calls_mutex_);
    if (record->done) {
      IpcReply reply = record->reply;
      lock.unlock();
      post_to_main_([on_reply = std::move(on_reply), reply = std::move(reply)] { on_reply(reply); });
    }
    return true;
  }

  auto responder = std::make_shared<Responder>([this, record](InvokeReply reply) {
    IpcReply ipc = to_ipc_reply(std::move(reply));
    post_to_main_([this, record, ipc = std::move(ipc)]() mutable { complete(record, std::move(ipc)); });
  });
  run(std::move(request), std::move(grants).value(), std::move(responder));
  return true;
}

Result<AccessGrants> Dispatcher::check_caller(const IpcRequest& request) const {
  const std::string& command = request.command;
  if (!command.starts_with(kPluginPrefix)) return AccessGrants{};  // the application's own handler refuses it
  if (command == kChannelFetchCommand) {
    // Outside the permission set, yet still only for the app's own page.
    if (request.origin.local) return AccessGrants{};
    return make_error("Command " + command + " not allowed by ACL");
  }
  return authority_.authorize(command, request.window_label, request.webview_label, request.origin);
}

void Dispatcher::run(IpcRequest ipc, AccessGrants grants, ResponderPtr responder) {
  InvokeCall call{InvokeRequest{}, responder};
  auto started = start(ipc, std::move(grants), call);
  responder->answer_failure(started);
}

Result<void> Dispatcher::start(IpcRequest& ipc, AccessGrants grants, InvokeCall& call) {
  const std::string& command = ipc.command;
  // The application's own command handler knows no command.
  if (!command.starts_with(kPluginPrefix)) return make_error(command_not_found_text(command));

  InvokeRequest& request = call.request;
  request.command = command;
  auto bar = command.find('|');
  if (bar != std::string::npos) {
    request.service = command.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
    request.name = command.substr(bar + 1);
  }
  request.window_label = ipc.window_label;
  request.webview_label = ipc.webview_label;
  request.origin = ipc.origin;
  request.grants = std::move(grants);

  Service* service = services_.find(request.service);
  if (!service) return make_error(command_not_found_text(request.name));

  auto content_type = ipc.headers.find("content-type");
  bool raw = content_type != ipc.headers.end() &&
             content_type->second.starts_with("application/octet-stream");
  for (auto& [name, value] : ipc.headers) {
    if (name == "content-type" || name.starts_with("x-qb-")) continue;
    QB_TRY_ASSIGN(auto normal, normalised_header(name, value));
    request.headers.emplace(name, std::move(normal));
  }
  QB_TRY_ASSIGN(Bytes body, read_body(ipc.body));
  if (raw) {
    request.raw_body = true;
    request.raw = std::move(body);
    deliver(*service, call);
    return {};
  }
  if (body.size() < kParseOnLoopBytes || !spawn_) {
    QB_TRY(parse_args(request, body));
    deliver(*service, call);
    return {};
  }
  // The service still receives the call on the loop, once its arguments are read.
  auto pending = std::make_shared<std::pair<InvokeCall, Bytes>>(std::move(call), std::move(body));
  spawn_([this, service, pending] {
    auto parsed = parse_args(pending->first.request, pending->second);
    pending->second = Bytes();
    post_to_main_([service, pending, parsed = std::move(parsed)]() mutable {
      if (pending->first.responder->answer_failure(parsed)) return;
      deliver(*service, pending->first);
    });
  });
  return {};
}

Result<void> Dispatcher::parse_args(InvokeRequest& request, const Bytes& body) {
  if (body.empty()) return {};
  // Bounded before anything copies the value: every channel of the page passes here.
  JsonRefusal refusal;
  auto parsed = parse_bounded_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), &refusal);
  if (!parsed)
    return make_error(refusal.too_deep ? invalid_args_text(refusal.member.empty() ? "args" : refusal.member,
                                                           request.name, refusal.reason())
                                       : invalid_args_text("args", request.name, "the body is not JSON"));
  request.args = parsed->is_object() ? std::move(*parsed) : Json::object();
  return {};
}

void Dispatcher::deliver(Service& service, InvokeCall& call) {
  if (!service.handle(call)) call.responder->fail(command_not_found_text(call.request.name));
}

}  // namespace qb::framework
