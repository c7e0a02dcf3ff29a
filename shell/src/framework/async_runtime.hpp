#pragma once
// The asynchronous run time: a worker pool started on first use, plus a hop back to the
// main loop. Services never block the main thread; GTK and WebKit calls happen only there.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qb::framework {

using Task = std::function<void()>;

class AsyncRuntime {
 public:
  // `post_to_main` runs a closure on the main loop (the platform provides it).
  explicit AsyncRuntime(std::function<void(Task)> post_to_main, unsigned workers = 0);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  void spawn(Task task);           // on a worker thread
  void post_to_main(Task task);    // on the main loop
  void shutdown();                 // drains nothing more; joins the workers

 private:
  void start_locked();
  void worker_loop();

  std::function<void(Task)> post_to_main_;
  unsigned worker_count_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace qb::framework
