/*
 * Builds the error texts that argument reading returns for a missing or ill-typed named argument,
 * and describes the offending JSON value with scalars quoted so the text shows what was sent.
 */
#include "framework/args.hpp"

namespace qb::framework {

std::string invalid_args_text(std::string_view argument, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(argument).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string missing_key_reason(std::string_view command, std::string_view argument) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(argument);
  return text;
}

namespace detail {
// A string goes through dump(), so it keeps its JSON quotes. For key `path` of command `open`
// holding 7, the full text reads: invalid args `path` for command `open`: invalid type: integer
// `7`, expected a string.
std::string json_type_for_error(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}
}  // namespace detail

}  // namespace qb::framework
