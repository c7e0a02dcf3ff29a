#pragma once
// Turns one IPC request of the page into one service call, through the three gates:
// invoke key, runtime authority, service registry.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/async_runtime.hpp"
#include "framework/authority.hpp"
#include "framework/bridge_script.hpp"
#include "framework/invoke.hpp"
#include "framework/service_registry.hpp"
#include "platform/call_body.hpp"

namespace qb::framework {

// No transport takes a larger body from the page (a sealed memfd can be sparse).
inline constexpr std::size_t kMaxInvokeBodyBytes = std::size_t{1} << 30;
inline constexpr std::string_view kBodyTooLargeText = "the request body is larger than the 1 GiB limit";

// A call's body: bytes in hand, or a reader of the transport that holds them, asked only once the
// call's key and caller were accepted.
class CallBody {
 public:
  CallBody() = default;
  CallBody(Bytes bytes) : bytes_(std::move(bytes)) {}
  CallBody(platform::BodyReader reader) : reader_(std::move(reader)) {}
  platform::BodyRead read(std::size_t limit);

 private:
  Bytes bytes_;
  platform::BodyReader reader_;
};

struct IpcRequest {
  std::string command;                          // as the page named it
  std::map<std::string, std::string> headers;  // lower-case names
  CallBody body;
  CallerOrigin origin;
  std::string window_label;
  std::string webview_label;
};

struct IpcReply {
  bool ok = true;
  std::string content_type;  // application/json, application/octet-stream or text/plain
  SharedBytes body;
};

IpcReply to_ipc_reply(InvokeReply reply);

class Dispatcher {
 public:
  using ReplyFn = std::function<void(const IpcReply&)>;

  // `spawn` runs a task on the worker pool (large argument objects are parsed there); without
  // it everything runs where the call arrived.
  Dispatcher(std::string invoke_key, const ServiceRegistry& services,
             const RuntimeAuthority& authority, std::function<void(Task)> post_to_main,
             std::function<void(Task)> spawn = nullptr);

  // Answers through `on_reply`, always on the main loop. Returns false, and never answers, when
  // the call carries another key than this run's: `on_reply` and the unread body are let go at
  // once, which ends the transport's request without an answer, and nothing of the call is kept.
  bool dispatch(IpcRequest request, ReplyFn on_reply);

 private:
  struct CallRecord {
    bool done = false;
    bool forgotten = false;  // the body was dropped to keep memory bounded
    IpcReply reply;
    std::vector<ReplyFn> waiting;
  };

  bool key_matches(const std::string& key) const;
  // The grants that admit the caller to this call, or the refusal.
  Result<AccessGrants> check_caller(const IpcRequest& request) const;
  void run(IpcRequest request, AccessGrants grants, ResponderPtr responder);
  // Reads the call for its service and hands it on; fails before the call reached a service.
  Result<void> start(IpcRequest& ipc, AccessGrants grants, InvokeCall& call);
  static Result<void> parse_args(InvokeRequest& request, const Bytes& body);
  static void deliver(Service& service, InvokeCall& call);
  void complete(const std::shared_ptr<CallRecord>& record, IpcReply reply);
  std::shared_ptr<CallRecord> remember(const std::string& call_id, ReplyFn& on_reply, bool& is_repeat);

  std::string invoke_key_;
  const ServiceRegistry& services_;
  const RuntimeAuthority& authority_;
  std::function<void(Task)> post_to_main_;
  std::function<void(Task)> spawn_;

  // Recent calls by their callback numbers: a call resent through the message channel is
  // answered from its first run instead of running again.
  std::mutex calls_mutex_;
  std::map<std::string, std::shared_ptr<CallRecord>> calls_;
  std::deque<std::string> call_order_;
  std::size_t remembered_bytes_ = 0;
};

std::string command_not_found_text(std::string_view command);
// The refusal of a call whose header `name` holds a line end or a NUL (the bridge refuses it too).
std::string invalid_header_text(std::string_view name);

}  // namespace qb::framework
