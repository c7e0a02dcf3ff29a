/*
 * `add` first erases any service of the same name and then appends. So `find`, a linear search by
 * name, meets at most one match, and it is the latest registration.
 */
#include "framework/service_registry.hpp"

#include <algorithm>

namespace qb::framework {

void ServiceRegistry::add(ServicePtr service) {
  std::erase_if(services_, [&](const ServicePtr& s) { return s->name() == service->name(); });
  services_.push_back(std::move(service));
}

Service* ServiceRegistry::find(std::string_view name) const {
  auto found = std::find_if(services_.begin(), services_.end(),
                            [&](const ServicePtr& s) { return s->name() == name; });
  return found == services_.end() ? nullptr : found->get();
}

}  // namespace qb::framework
