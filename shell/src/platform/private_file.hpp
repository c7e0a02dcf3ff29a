#pragma once
// Files that hold secrets of the user's session (the cookie jar): readable by the user alone,
// and never seen half-written.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qb::platform {

// Creates the folder and an empty file with mode 0600 when missing; an existing file is
// narrowed to 0600.
Result<void> ensure_private_file(const std::string& path);

// The file's whole content, or none when it cannot be read.
std::optional<std::string> read_private_file(const std::string& path);

// Replaces the file by a new one of mode 0600 holding `content` (temporary file, then rename).
Result<void> write_private_file(const std::string& path, std::string_view content);

}  // namespace qb::platform
