#include "framework/json.hpp"

#include <charconv>
#include <cstdint>

namespace qb {

namespace {

// The JSON library reads an integer with strtoull and then trusts errno, which a signal handler
// may change in between: WebKit suspends the window's thread for its garbage collector that
// way, and "14" then arrives as 14.0. Such a number comes here with its text, read again
// without errno; a text that is no integer in range stays a float.
class ValueBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  bool number_float(Json::number_float_t value, const std::string& text) {
    if (text.find_first_of(".eE") == std::string::npos) {
      const char* end = text.data() + text.size();
      if (text.starts_with('-')) {
        std::int64_t integer = 0;
        auto [at, error] = std::from_chars(text.data(), end, integer);
        if (error == std::errc() && at == end) return number_integer(integer);
      } else {
        std::uint64_t integer = 0;
        auto [at, error] = std::from_chars(text.data(), end, integer);
        if (error == std::errc() && at == end) return number_unsigned(integer);
      }
    }
    return json_sax_dom_parser::number_float(value, text);
  }
};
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
  Json parsed;
  ValueBuilder builder(parsed, /*allow_exceptions_=*/false);
  if (!Json::sax_parse(text.begin(), text.end(), &builder) || builder.is_errored()) {
    if (why) *why = JsonRefusal{false, {}};
    return std::nullopt;
  }
  return parsed;
}

}  // namespace qb
