#pragma once
// The catalogue of every permission the core modules and the native services define.

#include "framework/acl.hpp"

namespace qb::context {

// 15 manifests, 524 permissions, 151 named sets, 145 scope values; built from compact tables.
framework::Catalogue build_catalogue();

}  // namespace qb::context
