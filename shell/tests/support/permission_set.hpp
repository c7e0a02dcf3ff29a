#pragma once
// The compiled-in permission set for tests that need no base folder: scopes naming one hold
// nothing.

#include <optional>
#include <string>
#include <string_view>

#include "app/context/permission_set.hpp"

namespace qb::test {

inline std::optional<std::string> no_folder(std::string_view) { return std::nullopt; }

inline framework::RuntimeAuthority compiled_in_authority() { return context::build_runtime_authority(no_folder); }

}  // namespace qb::test
