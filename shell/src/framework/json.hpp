#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qb {
// Ordered members keep what the page sent readable in errors; stores use their own map.
using Json = nlohmann::json;

// Copying, comparing and writing a JSON value recurse once per level, so a value nested deep
// enough overflows the stack. Every JSON text from outside is held to this depth, far beyond
// anything the page sends, before a value is built from it.
inline constexpr int kMaxJsonDepth = 256;

struct JsonRefusal {
  bool too_deep = false;       // otherwise: not JSON
  std::string member;          // top-level member that holds the deep part, when there is one
  std::string reason() const;  // "nested deeper than 256 levels" or "not JSON"
};

// Parses `text`, or answers none and says why in `why`; a text nested deeper than
// kMaxJsonDepth is refused before it is parsed.
std::optional<Json> parse_bounded_json(std::string_view text, JsonRefusal* why = nullptr);
}  // namespace qb
