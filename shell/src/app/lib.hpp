#pragma once
#include "app/application.hpp"

namespace qb {

struct RunOptions {
  app::RunFlags flags;
  bool fail_context = false;  // test hosts: make the context thread fail
  std::string invoke_key;     // test hosts: this run's key instead of a fresh one (tests call the transports)
};

// Starts the application and runs it until its window closes; ends the process.
[[noreturn]] void run();
[[noreturn]] void run_with(const RunOptions& options);

// The builder's invoke key: 16 random bytes in Z85.
Result<std::string> draw_invoke_key();

}  // namespace qb
