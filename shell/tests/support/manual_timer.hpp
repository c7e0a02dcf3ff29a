#pragma once
// The main loop's timers as a test drives them.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/main_loop_timer.hpp"

namespace qb::test {

// Timers that fire only when the test says so; a cancelled one stays on record.
class ManualTimer : public platform::MainLoopTimer {
 public:
  struct Entry {
    std::chrono::milliseconds delay;
    std::function<void()> fire;
    bool cancelled = false;
  };

  TimerId start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    entries_[++next_] = Entry{delay, std::move(fire)};
    return next_;
  }
  void cancel(TimerId id) override {
    std::lock_guard lock(mutex_);
    entries_.at(id).cancelled = true;
  }

  std::vector<TimerId> live() const {
    std::lock_guard lock(mutex_);
    std::vector<TimerId> ids;
    for (const auto& [id, entry] : entries_)
      if (!entry.cancelled) ids.push_back(id);
    return ids;
  }
  std::size_t started() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  std::chrono::milliseconds delay(TimerId id) const {
    std::lock_guard lock(mutex_);
    return entries_.at(id).delay;
  }
  // Runs a timer's callback whether or not it was cancelled: a cancelled one stands for a fire
  // that raced with its cancellation.
  void fire(TimerId id) {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      callback = entries_.at(id).fire;
    }
    callback();
  }

 private:
  mutable std::mutex mutex_;
  TimerId next_ = 0;
  std::map<TimerId, Entry> entries_;
};

}  // namespace qb::test
