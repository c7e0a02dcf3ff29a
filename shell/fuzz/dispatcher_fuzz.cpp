// Invoke calls through the real dispatcher and permission set: the first line names the
// command, the rest is the JSON body. Behind them the real store service and the real reader
// of the HTTP client configuration (which also gets the rest as its header, for raw calls).
#include <filesystem>
#include <future>

#include "app/context/permission_set.hpp"
#include "framework/dispatcher.hpp"
#include "fuzz_input.hpp"
#include "services/http/client_config.hpp"
#include "services/store_service.hpp"
#include "support/fake_app.hpp"

namespace {

using namespace qb;
using namespace qb::framework;

constexpr const char* kKey = "0123456789abcdefghij";

// Reads the fetch arguments as the HTTP service does, and connects to nothing.
class ConfigReader : public Service {
 public:
  std::string_view name() const override { return "http"; }
  bool handle(InvokeCall& call) override {
    auto config = services::http::read_client_config(call.request);
    if (config) call.responder->ok(Json{{"url", config->url}, {"method", config->method}});
    else call.responder->fail(config.error());
    return true;
  }
};

struct World {
  World() {
    dir = std::filesystem::temp_directory_path() / ("qb-fuzz-data-" + std::to_string(getpid()));
    app.directories[BaseDirectory::app_data] = dir.string();
    auto store = services::make_store_service();
    (void)store->setup(app);
    registry.add(store);
    registry.add(std::make_shared<ConfigReader>());
    dispatcher = std::make_unique<Dispatcher>(kKey, registry, authority, [](Task task) { task(); });
  }
  IpcRequest request(std::string_view command, std::string_view body, bool raw) {
    IpcRequest r;
    r.command = std::string(command);
    r.headers = {{"x-qb-invoke-key", kKey},
                 {"x-qb-callback", std::to_string(++calls)},
                 {"x-qb-error", "0"},
                 {"content-type", raw ? "application/octet-stream" : "application/json"}};
    if (raw) r.headers["clientconfig"] = std::string(body);
    r.body = Bytes(body.begin(), body.end());
    r.window_label = r.webview_label = "main";
    return r;
  }

  std::filesystem::path dir;
  test::FakeApp app{1};
  RuntimeAuthority authority = context::build_runtime_authority(
      [this](std::string_view) { return std::optional<std::string>(dir.string()); });
  ServiceRegistry registry;
  std::unique_ptr<Dispatcher> dispatcher;
  std::uint64_t calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  auto [command, body] = fuzz::split_line(fuzz::text(data, size));
  world.dispatcher->dispatch(world.request(command, body, false), [](const IpcReply&) {});
  world.dispatcher->dispatch(world.request("plugin:http|fetch", body, true), [](const IpcReply&) {});
  // The single worker runs tasks in order: once this one ran, the input's disk work is done.
  std::promise<void> drained;
  world.app.runtime().spawn([&] { drained.set_value(); });
  drained.get_future().wait();
  return 0;
}
