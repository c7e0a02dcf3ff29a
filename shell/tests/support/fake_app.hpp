#pragma once
// A stand-in for the running application in service tests: a real resource table and worker
// pool, no window. Closures posted to the main loop run at once on the posting thread.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/invoke.hpp"
#include "framework/service.hpp"

namespace qb::test {

class FakeApp : public framework::AppHandle {
 public:
  FakeApp() : FakeApp(0) {}
  // `workers` 1 runs spawned tasks one after another, in order (0: the pool's default size).
  explicit FakeApp(unsigned workers)
      : runtime_([](framework::Task task) { task(); }, workers),
        authority_(framework::Catalogue{}, framework::ResolvedPermissions{},
                   [](std::string_view) { return std::optional<std::string>{}; }) {}

  framework::ResourceTable& resources() override { return resources_; }
  framework::AsyncRuntime& runtime() override { return runtime_; }
  const framework::RuntimeAuthority& authority() const override { return authority_; }
  const std::string& identifier() const override { return identifier_value; }
  const std::string& page_origin() const override { return origin_value; }
  std::string user_agent_product() const override { return "quillbrace-desktop/0.1.0"; }
  std::optional<std::string> base_directory(framework::BaseDirectory which) const override {
    auto found = directories.find(which);
    if (found == directories.end()) return std::nullopt;
    return found->second;
  }
  void emit(std::string_view event, Json payload) override {
    std::lock_guard lock(events_mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  void* main_window_native() const override { return window; }

  // Replaces the authority that admits nothing, e.g. by the compiled-in permission set.
  void use_authority(framework::RuntimeAuthority authority) { authority_ = std::move(authority); }

  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  std::string identifier_value = "com.quillbrace.desktop.test";
  std::string origin_value = "quillbrace://localhost";
  std::map<framework::BaseDirectory, std::string> directories;
  void* window = nullptr;  // what main_window_native() answers

 private:
  framework::ResourceTable resources_;
  framework::AsyncRuntime runtime_;
  framework::RuntimeAuthority authority_;
  mutable std::mutex events_mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// A call on its way: `handled` is false when the service does not know the command; `reply`
// becomes ready when the service answers (for calls that wait on something the test does).
struct PendingCall {
  bool handled = false;
  std::future<framework::InvokeReply> reply;
};

inline framework::InvokeCall make_call(const framework::Service& service, std::string_view command) {
  framework::InvokeCall call;
  call.request.service = std::string(service.name());
  call.request.name = std::string(command);
  call.request.command = "plugin:" + call.request.service + "|" + call.request.name;
  call.request.window_label = "main";
  call.request.webview_label = "main";
  return call;
}

inline PendingCall start_call(framework::Service& service, framework::InvokeCall call) {
  auto promise = std::make_shared<std::promise<framework::InvokeReply>>();
  PendingCall pending;
  pending.reply = promise->get_future();
  call.responder = std::make_shared<framework::Responder>(
      [promise](framework::InvokeReply r) { promise->set_value(std::move(r)); });
  pending.handled = service.handle(call);
  return pending;
}

inline PendingCall start_call(framework::Service& service, std::string_view command, Json args) {
  auto call = make_call(service, command);
  call.request.args = std::move(args);
  return start_call(service, std::move(call));
}

// Waits for a pending call's reply. The bound is generous, only so that a lost reply fails the
// test instead of hanging it.
inline framework::InvokeReply await_reply(PendingCall& pending) {
  if (pending.reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return framework::InvokeReply::fail("test: no reply within 60 s");
  return pending.reply.get();
}

// Sends one call with JSON arguments to `service` and waits for its reply. A service that does
// not know the command gives none.
inline std::optional<framework::InvokeReply> call_service(framework::Service& service,
                                                          std::string_view command, Json args) {
  auto pending = start_call(service, command, std::move(args));
  if (!pending.handled) return std::nullopt;
  return await_reply(pending);
}

// A call whose whole argument is raw bytes, with request headers (lower-case names).
inline std::optional<framework::InvokeReply> call_service_raw(
    framework::Service& service, std::string_view command, qb::Bytes body,
    std::map<std::string, std::string> headers) {
  auto call = make_call(service, command);
  call.request.raw_body = true;
  call.request.raw = std::move(body);
  call.request.headers = std::move(headers);
  auto pending = start_call(service, std::move(call));
  if (!pending.handled) return std::nullopt;
  return await_reply(pending);
}

// A service fixture's calls to its `service_`, each of which the service must know.
class ServiceCalls {
 protected:
  framework::InvokeReply call(std::string_view command, Json args) {
    auto reply = call_service(*service_, command, std::move(args));
    EXPECT_TRUE(reply.has_value()) << command << " not handled";
    return reply.value_or(framework::InvokeReply::fail("not handled"));
  }
  // The answer of a call that must succeed with JSON.
  Json ok(std::string_view command, Json args) {
    auto reply = call(command, std::move(args));
    EXPECT_EQ(reply.kind, framework::InvokeReply::Kind::json) << command << ": " << reply.error;
    return reply.json;
  }
  // The failure text of a call that must fail.
  std::string failure(std::string_view command, Json args) {
    auto reply = call(command, std::move(args));
    EXPECT_EQ(reply.kind, framework::InvokeReply::Kind::error) << command << " answered " << reply.json.dump();
    return reply.error;
  }

  framework::ServicePtr service_;
};

}  // namespace qb::test
