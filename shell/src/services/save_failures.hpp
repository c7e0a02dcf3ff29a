#pragma once
// Saves that no caller waits for (a store's automatic and exit writes, the cookie jar's) have
// nobody to fail to, so their failures go to standard error: one line naming the file and the
// system's text, once per file until a save of it succeeds again. A full or read-only disk thus
// leaves a trace without a line for every keystroke.

#include <atomic>
#include <string>

namespace qb::services {

class SaveFailureLog {
 public:
  // Any save of the file that succeeded, attended or not.
  void succeeded() { written_.store(false); }
  // A save nobody waits for failed with `error`.
  void failed_unattended(const std::string& path, const std::string& error);

 private:
  std::atomic<bool> written_{false};
};

}  // namespace qb::services
