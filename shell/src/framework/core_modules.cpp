/*
 * Builds the framework's built-in modules. Each one is a named service whose commands are looked
 * up by name in a table, and a name the table lacks makes handle return false. Every command here
 * answers at once: fixed values from the app info, listener ids from a shared counter, event
 * emission through the app handle, and resource closing.
 */
#include "framework/core_modules.hpp"

#include <atomic>
#include <initializer_list>

#include "framework/app_handle.hpp"
#include "framework/args.hpp"
#include "framework/command_table.hpp"

namespace qb::framework {

namespace {

// A module whose commands are plain functions of the request.
class TableModule final : public Service {
 public:
  using Table = CommandTable<TableModule>;
  // The table is moved in, so each module keeps its own name-to-command map.
  TableModule(std::string name, Table commands) : name_(std::move(name)), commands_(std::move(commands)) {}

  std::string_view name() const override { return name_; }
  bool handle(InvokeCall& call) override { return commands_.run(*this, call); }

 private:
  std::string name_;
  Table commands_;
};

using Table = TableModule::Table;

// With the default empty list, as for "webview", "image" and "menu", the module claims no call.
ServicePtr module(std::string name, std::initializer_list<std::pair<std::string_view, Table::Command>> commands = {}) {
  return std::make_shared<TableModule>(std::move(name), Table(commands));
}

// The value is captured by copy, so every call answers the same Json, for example answer(true) for
// supports_multiple_windows.
Table::Command answer(Json value) {
  return Table::answer([value](const InvokeRequest&) -> Result<Json> { return value; });
}

}  // namespace

std::vector<ServicePtr> make_core_modules(const AppInfo& info, AppHandle& app) {
  // Shared by every copy of the listen command, so ids keep rising across calls. fetch_add returns
  // the old value, so the first listen answers 1 and the next 2.
  auto next_listener = std::make_shared<std::atomic<std::uint64_t>>(1);
  // Captures app by reference, so these modules must not outlive it. A missing or non-string
  // "event" fails the call before anything is emitted, and a missing payload is sent as a default
  // Json.
  auto emit = Table::answer([&app](const InvokeRequest& request) -> Result<Json> {
    QB_TRY_ASSIGN(auto event, arg<std::string>(request, "event"));
    app.emit(event, request.args.value("payload", Json()));
    return Json(nullptr);
  });
  auto listen = Table::answer([next_listener](const InvokeRequest&) -> Result<Json> {
    return Json(next_listener->fetch_add(1));
  });
  // Whatever resources().close returns becomes the call's answer, so a failure there reaches the
  // page as the call's error.
  auto close_resource = Table::answer([&app](const InvokeRequest& request) -> Result<void> {
    QB_TRY_ASSIGN(auto rid, arg<std::uint64_t>(request, "rid"));
    return app.resources().close(rid);
  });
  return {
      // Listeners live in the page's bridge; the native side only hands out their ids.
      module("event", {{"listen", listen}, {"unlisten", answer(nullptr)}, {"emit", emit}, {"emit_to", emit}}),
      module("window", {{"title", answer(info.main_window_title)}}),
      module("webview"),
      module("app", {{"name", answer(info.name)},
                     {"version", answer(info.version)},
                     {"identifier", answer(info.identifier)},
                     {"supports_multiple_windows", answer(true)}}),
      module("resources", {{"close", close_resource}}),
      module("image"),
      module("menu"),
  };
}

ServicePtr make_channel_module() {
  // No service sends data through channels; a fetch finds nothing queued.
  return module("__channel__", {{"fetch", answer(nullptr)}});
}

}  // namespace qb::framework
