#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qb::platform {

// Base directories, numbered as the page's `baseDir` option numbers them.
enum class BaseDirectory : int {
  audio = 1, cache, config, data, local_data, document, download, picture, public_dir, video,
  resource, temp, app_config, app_data, app_local_data, app_cache, app_log, desktop,
  executable, font, home, runtime, template_dir
};

// The absolute path of a numbered base directory, without a trailing separator; the
// application's own folders join `identifier` to the user's folder of that kind.
std::optional<std::string> known_folder(BaseDirectory which, std::string_view identifier);
// The running executable's path.
std::optional<std::string> executable_path();
}  // namespace qb::platform
