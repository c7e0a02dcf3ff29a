#pragma once
// Which targets the shell service may hand to the system's default handler.

#include <string_view>

#include "base/result.hpp"

namespace qb::services {

// The link pattern as the refusal text quotes it.
inline constexpr std::string_view kOpenLinkPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Admits a link target ("mailto:", "tel:", "http://", "https://" followed by a word character
// and at least one more character), or a working folder `<app_data_dir>/working/<name>` with
// "/" or "\" as either separator. Anything else fails with the scoped-argument refusal.
Result<void> check_open_target(std::string_view target, std::string_view app_data_dir);

}  // namespace qb::services
