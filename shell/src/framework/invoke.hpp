#pragma once
// One invoke call of the page as the services see it, and the way they answer it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "framework/authority.hpp"
#include "framework/json.hpp"
#include "platform/shared_bytes.hpp"

namespace qb::framework {

using platform::SharedBytes;

// What a command answers: JSON, raw bytes (an ArrayBuffer in the page) or a failure text.
struct InvokeReply {
  enum class Kind { json, raw, error };
  Kind kind = Kind::json;
  Json json;
  SharedBytes raw;
  std::string error;

  static InvokeReply ok(Json value) { return {Kind::json, std::move(value), {}, {}}; }
  static InvokeReply bytes(SharedBytes value) { return {Kind::raw, nullptr, std::move(value), {}}; }
  static InvokeReply fail(std::string text) { return {Kind::error, nullptr, {}, std::move(text)}; }
};

struct InvokeRequest {
  std::string command;       // full name as sent, "plugin:store|get"
  std::string service;       // "store"
  std::string name;          // "get"
  bool raw_body = false;     // true: `raw` holds the body, `args` is an empty object
  Json args = Json::object();
  Bytes raw;
  std::map<std::string, std::string> headers;  // lower-case names; the call options' headers
  std::string window_label;
  std::string webview_label;
  CallerOrigin origin;
  AccessGrants grants;       // grants that admitted the call (empty for core commands without ACL)
};

// Delivers exactly one reply for a call; callable from any thread. The dispatcher decides
// how the reply reaches the page (it hops to the main loop when needed).
class Responder {
 public:
  using Sink = std::function<void(InvokeReply)>;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}

  void reply(InvokeReply reply) {
    Sink sink;
    {
      std::lock_guard lock(mutex_);
      if (!sink_) return;
      sink = std::move(sink_);
      sink_ = nullptr;
    }
    sink(std::move(reply));
  }
  void ok(Json value = nullptr) { reply(InvokeReply::ok(std::move(value))); }
  void bytes(SharedBytes value) { reply(InvokeReply::bytes(std::move(value))); }
  void fail(std::string text) { reply(InvokeReply::fail(std::move(text))); }
  void fail(Error error) { fail(std::move(error.message)); }
  // The value of `result` (null for a Result<void>, a byte reply for SharedBytes), or its failure.
  template <typename T>
  void answer(Result<T> result) {
    if (answer_failure(result)) return;
    if constexpr (std::is_void_v<T>) ok();
    else if constexpr (std::is_same_v<T, SharedBytes>) bytes(std::move(result).value());
    else ok(Json(std::move(result).value()));
  }
  // Answers the failure of `result` and says whether there was one; with a value, the answer is
  // left to whoever goes on with it.
  template <typename T>
  bool answer_failure(Result<T>& result) {
    if (result) return false;
    fail(std::move(result).take_error());
    return true;
  }

 private:
  std::mutex mutex_;
  Sink sink_;
};

using ResponderPtr = std::shared_ptr<Responder>;

struct InvokeCall {
  InvokeRequest request;
  ResponderPtr responder;
};

}  // namespace qb::framework
