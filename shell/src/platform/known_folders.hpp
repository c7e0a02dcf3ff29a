#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"

namespace qb::platform {
// The absolute path of a numbered base directory, without a trailing separator; the
// application's own folders join `identifier` to the user's folder of that kind.
std::optional<std::string> known_folder(framework::BaseDirectory which, std::string_view identifier);
// The running executable's path.
std::optional<std::string> executable_path();
}  // namespace qb::platform
