/*
 * Runs `body` on a new thread with the given stack size and name, and returns only once that
 * thread has ended. `start` lives in the caller's frame, and the join keeps that frame alive for
 * as long as `thread_main` reads it.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include "platform/os_error.hpp"

namespace qb::platform {

namespace {
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* data) {
  auto* start = static_cast<ThreadStart*>(data);
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());  // the kernel keeps 15 bytes
  start->body();
  return nullptr;
}
}  // namespace

Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
  ThreadStart start{name, std::move(body)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &start);
  pthread_attr_destroy(&attributes);
  // When setting the stack size fails (for instance a size below the platform minimum), no thread
  // is created and the body never runs.
  if (error != 0) return make_error(os_error_text(error));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace qb::platform
