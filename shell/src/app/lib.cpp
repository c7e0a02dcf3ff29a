#include "app/lib.hpp"

#include <array>
#include <cstdlib>
#include <iostream>

#include "app/context/app_context.hpp"
#include "framework/authority.hpp"
#include "framework/bridge_script.hpp"
#include "framework/embedded_assets.hpp"
#include "framework/path_scope.hpp"
#include "framework/z85.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/random.hpp"
#include "platform/thread.hpp"
#include "services/dialog_service.hpp"
#include "services/fs_service.hpp"
#if __has_include("services/http_service.hpp")
#include "services/http_service.hpp"
#define QB_HAVE_HTTP 1
#endif
#include "services/path_service.hpp"
#include "services/secret_service.hpp"
#include "services/shell_service.hpp"
#include "services/store_service.hpp"

namespace qb {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fail_start(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(101);
}

framework::DirectoryResolver directory_resolver() {
  return [](std::string_view variable) -> std::optional<std::string> {
    if (variable == "APPDATA") return platform::known_folder(framework::BaseDirectory::app_data, context::config_values().identifier);
    if (variable == "HOME") return platform::known_folder(framework::BaseDirectory::home, context::config_values().identifier);
    return std::nullopt;
  };
}

}  // namespace

Result<std::string> draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  QB_TRY(platform::fill_random(bytes));
  return *framework::z85_encode(bytes);
}

void run() { run_with(RunOptions{}); }

void run_with(const RunOptions& options) {
  // 1. The builder: a fresh invoke key and the bridge script that carries it.
  auto key = options.invoke_key.empty() ? draw_invoke_key() : Result<std::string>(options.invoke_key);
  if (!key.ok()) fail_start("error while running application: " + key.error());
  std::string bridge = framework::render_bridge_script(*key, "linux", framework::kChannelFetchCommand);

  // 2. Services, in this order; a later registration of a name replaces the earlier one. The
  //    application adds its core modules after them.
  auto own_fs_scope = std::make_shared<framework::PathScope>();
  framework::ServiceRegistry services;
  services.add(services::make_shell_service());
  services.add(services::make_fs_service(own_fs_scope));
  services.add(services::make_store_service());
#ifdef QB_HAVE_HTTP
  services.add(services::make_http_service());
#endif
  services.add(services::make_dialog_service(own_fs_scope));
  services.add(services::make_secret_service());
  services.add(services::make_path_service());  // the framework's own, ahead of the core modules

  // 3. The embedded front end: constant data, nothing read or decompressed here.
  const framework::EmbeddedAssets& assets = framework::embedded_assets();

  // 4. The context, on its own thread with a large stack.
  std::optional<context::AppContext> built;
  auto started = platform::run_on_thread_and_join("create-app-ctx", kContextStackBytes, [&] {
    if (options.fail_context) {
      std::cerr << "thread 'create-app-ctx' failed: context creation failed on request of the test host" << std::endl;
      return;
    }
    context::context_creation_closure(assets, directory_resolver(),
                                      [&](std::optional<context::AppContext> context) { built = std::move(context); });
  });
  if (!started.ok()) fail_start("unable to create thread with 8MiB stack: " + started.error());
  if (!built) fail_start("the generated application context failed during its creation");

  // 5. The application.
  if (auto folder = context::fixed_runtime_folder(built->config, platform::executable_path()))
    platform::set_environment_variable(context::kFixedRuntimeVariable, *folder);
  auto app = app::Application::build(std::move(*built), std::move(services), std::move(*key),
                                           std::move(bridge), options.flags);
  if (!app.ok()) fail_start("error while running application: " + app.error());
  if (!*app) std::exit(0);  // the run on this data folder shows its window instead

  // 6. and 7. The loop, then the exit event.
  auto ran = (*app)->run();
  if (!ran.ok()) fail_start("Failed to setup app: " + ran.error());
  app->reset();
  std::exit(0);
}

}  // namespace qb
