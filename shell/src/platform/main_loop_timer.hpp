#pragma once
// One-shot timers whose callbacks run on the main loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qb::platform {

class MainLoopTimer {
 public:
  using TimerId = std::uint64_t;
  virtual ~MainLoopTimer() = default;

  // Callable from any thread; `fire` runs once on the main loop unless cancelled first.
  virtual TimerId start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  // A timer that already fired or is firing right now is left alone; callers that must not
  // act on a late fire check for it themselves.
  virtual void cancel(TimerId id) = 0;
};

// Timers on the default main context (the one GTK's loop runs).
std::shared_ptr<MainLoopTimer> make_main_loop_timer();

}  // namespace qb::platform
