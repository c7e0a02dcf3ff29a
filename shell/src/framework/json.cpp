#include "framework/json.hpp"

namespace qb {

namespace {
// One pass over the text: the deepest nesting outside strings, and which top-level member
// reaches past the limit. Malformed text is left to the parser.
bool within_depth(std::string_view text, std::string& member) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t string_start = 0;
  std::string_view last_string;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') {
        in_string = false;
        last_string = text.substr(string_start, i - string_start);
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        string_start = i + 1;
        break;
      case ':':
        if (depth == 1) member = std::string(last_string);
        break;
      case '{':
      case '[':
        if (++depth > kMaxJsonDepth) return false;
        break;
      case '}':
      case ']':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}
}  // namespace

std::string JsonRefusal::reason() const {
  return too_deep ? "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels" : "not JSON";
}

std::optional<Json> parse_bounded_json(std::string_view text, JsonRefusal* why) {
  std::string member;
  if (!within_depth(text, member)) {
    if (why) *why = JsonRefusal{true, std::move(member)};
    return std::nullopt;
  }
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    if (why) *why = JsonRefusal{false, {}};
    return std::nullopt;
  }
  return parsed;
}

}  // namespace qb
