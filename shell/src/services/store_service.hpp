#pragma once
// The key-value store service, "plugin:store|<command>": JSON files in the application's data
// directory, one open store per file.

#include <chrono>
#include <memory>

#include "framework/service.hpp"
#include "platform/main_loop_timer.hpp"

namespace qb::services {

struct StoreServiceOptions {
  // Runs the automatic saves' timers; none: the main loop's.
  std::shared_ptr<platform::MainLoopTimer> timer;
  std::chrono::milliseconds autosave_delay{100};
};

framework::ServicePtr make_store_service();
framework::ServicePtr make_store_service(StoreServiceOptions options);

}  // namespace qb::services
