#include "framework/core_modules.hpp"

#include <atomic>
#include <functional>
#include <map>

#include "framework/app_handle.hpp"
#include "framework/args.hpp"

namespace qb::framework {

namespace {

// A module whose commands are plain functions of the request.
class TableModule final : public Service {
 public:
  using Command = std::function<void(InvokeCall&)>;
  TableModule(std::string name, std::map<std::string, Command, std::less<>> commands)
      : name_(std::move(name)), commands_(std::move(commands)) {}

  std::string_view name() const override { return name_; }
  bool handle(InvokeCall& call) override {
    auto found = commands_.find(call.request.name);
    if (found == commands_.end()) return false;
    found->second(call);
    return true;
  }

 private:
  std::string name_;
  std::map<std::string, Command, std::less<>> commands_;
};

ServicePtr module(std::string name, std::map<std::string, TableModule::Command, std::less<>> commands = {}) {
  return std::make_shared<TableModule>(std::move(name), std::move(commands));
}

TableModule::Command answer(Json value) {
  return [value](InvokeCall& call) { call.responder->ok(value); };
}

}  // namespace

std::vector<ServicePtr> make_core_modules(const AppInfo& info, AppHandle& app) {
  auto next_listener = std::make_shared<std::atomic<std::uint64_t>>(1);
  auto emit = [&app](InvokeCall& call) {
    auto event = arg<std::string>(call.request, "event");
    if (!event.ok()) return call.responder->fail(event.error());
    auto payload = call.request.args.value("payload", Json());
    app.emit(*event, payload);
    call.responder->ok();
  };
  return {
      // Listeners live in the page's bridge; the native side only hands out their ids.
      module("event", {{"listen", [next_listener](InvokeCall& call) { call.responder->ok(next_listener->fetch_add(1)); }},
                       {"unlisten", answer(nullptr)},
                       {"emit", emit},
                       {"emit_to", emit}}),
      module("window", {{"title", answer(info.main_window_title)}}),
      module("webview"),
      module("app", {{"name", answer(info.name)},
                     {"version", answer(info.version)},
                     {"identifier", answer(info.identifier)},
                     {"supports_multiple_windows", answer(true)}}),
      module("resources", {{"close", [&app](InvokeCall& call) {
                              auto rid = arg<std::uint64_t>(call.request, "rid");
                              if (!rid.ok()) return call.responder->fail(rid.error());
                              auto closed = app.resources().close(*rid);
                              if (!closed.ok()) return call.responder->fail(closed.error());
                              call.responder->ok();
                            }}}),
      module("image"),
      module("menu"),
  };
}

ServicePtr make_channel_module() {
  // No service sends data through channels; a fetch finds nothing queued.
  return module("__channel__", {{"fetch", answer(nullptr)}});
}

}  // namespace qb::framework
