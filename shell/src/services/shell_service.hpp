#pragma once
// The shell service, "plugin:shell|open": a checked link or working folder goes to the system's
// default handler. Its page script opens the page's "_blank" links the same way.

#include <functional>
#include <string>

#include "framework/service.hpp"

namespace qb::services {

// Receives an admitted target on the main loop.
using TargetOpener = std::function<void(const std::string& target)>;

framework::ServicePtr make_shell_service();
framework::ServicePtr make_shell_service(TargetOpener opener);

}  // namespace qb::services
