#pragma once
// The core module "path", "plugin:path|<command>": base directories and lexical path helpers.

#include "framework/service.hpp"

namespace qb::services {

framework::ServicePtr make_path_service();

}  // namespace qb::services
