/*
 * Gives open native objects numbered slots and takes them back. `add` stores a resource under the
 * next counter value. `close` removes the entry under the mutex, then calls the resource's own
 * `close`.
 */
#include "framework/resource_table.hpp"

namespace qb::framework {

std::string invalid_resource_text(std::uint64_t rid) {
  return "The resource id " + std::to_string(rid) + " is invalid.";
}

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  ResourceId rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

Result<void> ResourceTable::close(std::uint64_t rid) {
  std::shared_ptr<Resource> resource;
  {
    std::lock_guard lock(mutex_);
    auto found = resources_.find(rid);
    if (found == resources_.end()) return make_error(invalid_resource_text(rid));
    // Moving the pointer out keeps the object alive after `erase`, so its `close` can still run
    // once the entry is gone.
    resource = std::move(found->second);
    resources_.erase(found);
  }
  resource->close();  // outside the lock: closing may take other locks
  return {};
}

}  // namespace qb::framework
