#pragma once
// Handing a target to the desktop's default handler: a link to the browser or mail program,
// a folder to the file manager.

#include <string>

namespace qb::platform {

// Main loop only. Starts the handler and returns without waiting for it; a failure to start it
// is written to standard error.
void open_with_default_handler(const std::string& target);

}  // namespace qb::platform
