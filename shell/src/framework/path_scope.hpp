#pragma once
// The file-system service's own scope: empty at start, it grows by each folder the user picks.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/glob.hpp"

namespace qb::framework {

class PathScope {
 public:
  // Admits the folder and everything below it for the rest of the run.
  void add_directory(const std::string& path);
  bool is_allowed(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Glob> allowed_;
};

}  // namespace qb::framework
