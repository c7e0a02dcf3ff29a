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

namespace qb::framework {

struct IpcRequest {
  std::string command;                          // as the page named it
  std::map<std::string, std::string> headers;  // lower-case names
  Bytes body;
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

  // Answers through `on_reply`, always on the main loop. Returns false, and never answers,
  // when the call carries another key than this run's: its `on_reply` is held, unanswered,
  // until kHeldUnanswered later ones push it out and it is dropped (which ends the request).
  bool dispatch(IpcRequest request, ReplyFn on_reply);

  static constexpr std::size_t kHeldUnanswered = 32;

 private:
  struct CallRecord {
    bool done = false;
    bool forgotten = false;  // the body was dropped to keep memory bounded
    IpcReply reply;
    std::vector<ReplyFn> waiting;
  };

  bool key_matches(const std::string& key) const;
  void run(IpcRequest request, ResponderPtr responder);
  static std::optional<std::string> parse_args(InvokeRequest& request, const Bytes& body);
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

  std::deque<ReplyFn> unanswered_;  // calls with another key, newest last
};

std::string command_not_found_text(std::string_view command);

}  // namespace qb::framework
