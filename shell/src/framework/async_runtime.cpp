/*
 * Runs tasks on a thread pool started on the first spawn and fed by one mutex-guarded queue, and
 * hands main-loop work to the platform callback. shutdown sets the stop flag, takes the threads
 * out under the lock and joins them.
 */
#include "framework/async_runtime.hpp"

#include <algorithm>

namespace qb::framework {

AsyncRuntime::AsyncRuntime(std::function<void(Task)> post_to_main, unsigned workers)
    : post_to_main_(std::move(post_to_main)),
      worker_count_(workers ? workers : std::max(4u, std::thread::hardware_concurrency())) {}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::start_locked() {
  if (!workers_.empty() || stopping_) return;
  for (unsigned i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { worker_loop(); });
}

void AsyncRuntime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    start_locked();  // the pool starts on first use
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void AsyncRuntime::post_to_main(Task task) { post_to_main_(std::move(task)); }

void AsyncRuntime::worker_loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // A worker leaves only once the queue is empty, so tasks queued before shutdown still run
      // before join returns. The task runs outside the lock, so it may spawn more work.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void AsyncRuntime::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (auto& worker : workers)
    if (worker.joinable()) worker.join();
}

}  // namespace qb::framework
