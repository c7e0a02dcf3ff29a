#pragma once
// The ordered list of registered services: a later registration of a name replaces the earlier
// one and moves to the end.

#include <string_view>
#include <vector>

#include "framework/service.hpp"

namespace qb::framework {

class ServiceRegistry {
 public:
  void add(ServicePtr service);
  Service* find(std::string_view name) const;
  const std::vector<ServicePtr>& services() const { return services_; }

 private:
  std::vector<ServicePtr> services_;
};

}  // namespace qb::framework
