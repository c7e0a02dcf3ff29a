#pragma once
// The permission set compiled into the shell, already resolved into granted commands and scopes,
// and the runtime authority made from it and the catalogue.

#include "framework/acl.hpp"
#include "framework/authority.hpp"

namespace qb::context {

// 119 granted commands for the window `main` at the application's own origin, nothing denied,
// HTTP command scopes 1 to 5, and the `fs` global scope.
framework::ResolvedPermissions build_permission_set();

// The authority over the catalogue and the permission set; `resolver` answers the folders of
// the path scopes' directory variables.
framework::RuntimeAuthority build_runtime_authority(framework::DirectoryResolver resolver);

}  // namespace qb::context
