#pragma once
// The file-system service, "plugin:fs|<command>": folders and files, each path checked against
// the permission set's scope and the service's own scope.

#include <memory>

#include "framework/authority.hpp"
#include "framework/service.hpp"

namespace qb::services {

// `own_scope` is the service's own scope; the folder picker adds the folders the user chooses.
framework::ServicePtr make_fs_service(std::shared_ptr<framework::PathScope> own_scope);

}  // namespace qb::services
