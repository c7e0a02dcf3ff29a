#pragma once
// Open native objects the page names by number (stores, HTTP requests and bodies).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.hpp"

namespace qb::framework {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
  // Called when the page closes the resource or the table drops it.
  virtual void close() {}
};

std::string invalid_resource_text(std::uint64_t rid);  // "The resource id <rid> is invalid."

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);

  template <typename T>
  Result<std::shared_ptr<T>> get(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto found = resources_.find(rid);
    if (found == resources_.end()) return make_error(invalid_resource_text(rid));
    auto typed = std::dynamic_pointer_cast<T>(found->second);
    if (!typed) return make_error(invalid_resource_text(rid));
    return typed;
  }

  // Removes the entry and hands it back (the caller decides whether to close it).
  template <typename T>
  Result<std::shared_ptr<T>> take(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto found = resources_.find(rid);
    if (found == resources_.end()) return make_error(invalid_resource_text(rid));
    auto typed = std::dynamic_pointer_cast<T>(found->second);
    if (!typed) return make_error(invalid_resource_text(rid));
    resources_.erase(found);
    return typed;
  }

  Result<void> close(std::uint64_t rid);

 private:
  mutable std::mutex mutex_;
  ResourceId next_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Resource>> resources_;
};

}  // namespace qb::framework
