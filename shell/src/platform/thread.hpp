#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace qb::platform {
// Runs `body` on a new named thread with the given stack size and waits for it without a
// time-out. Fails only when the thread cannot be started (the system's error text).
Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_bytes, std::function<void()> body);
}  // namespace qb::platform
