#pragma once
// Reading a command's named arguments with the page-visible texts for bad ones.

#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"
#include "base/result.hpp"

namespace qb::framework {

// "invalid args `<argument>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view argument, std::string_view command,
                              std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view argument);

// Required argument of JSON type T; a missing member or null for a non-JSON T fails.
template <typename T>
Result<T> arg(const InvokeRequest& request, std::string_view key);
// Optional argument: absent or null gives none; a wrong type still fails.
template <typename T>
Result<std::optional<T>> optional_arg(const InvokeRequest& request, std::string_view key);

}  // namespace qb::framework

#include "framework/args_impl.hpp"
