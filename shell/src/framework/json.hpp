#pragma once
#include <nlohmann/json.hpp>

namespace qb {
// Ordered members keep what the page sent readable in errors; stores use their own map.
using Json = nlohmann::json;
}  // namespace qb
