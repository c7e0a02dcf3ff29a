#include "framework/path_scope.hpp"

namespace qb::framework {

void PathScope::add_directory(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder == "/") folder.clear();
  // The escaped name cannot fail to parse, and "/**" also admits the folder itself.
  auto glob = Glob::parse(Glob::escape(folder) + "/**");
  if (!glob) return;
  std::lock_guard lock(mutex_);
  allowed_.push_back(std::move(glob).value());
}

bool PathScope::is_allowed(std::string_view path) const {
  std::lock_guard lock(mutex_);
  for (const auto& glob : allowed_) {
    if (glob.matches(path)) return true;
  }
  return false;
}

}  // namespace qb::framework
