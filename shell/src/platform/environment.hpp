#pragma once
#include <string>

namespace qb::platform {
// Sets a variable of this process's environment, which the processes it starts inherit.
void set_environment_variable(const std::string& name, const std::string& value);
}  // namespace qb::platform
