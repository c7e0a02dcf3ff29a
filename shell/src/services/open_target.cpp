#include "services/open_target.hpp"

#include <string>

#include "base/text.hpp"
#include "platform/regex.hpp"

namespace qb::services {

namespace {

// The link pattern with "\w" spelled out: PCRE's own Unicode "\w" leaves out combining marks and
// takes in other numbers such as "²"; a word character here is alphabetic, a mark, a decimal
// digit, connector punctuation or a joiner, in any script.
constexpr const char* kCompiledLinkPattern =
    R"(^((mailto:[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]+)|)"
    R"((tel:[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]+)|)"
    R"((https?://[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}]+)).+)";

const platform::Regex* link_regex() {
  static const auto regex = platform::Regex::compile(kCompiledLinkPattern);
  return regex.get();
}

bool is_link_target(std::string_view target) {
  // The system handler takes a C string, so a NUL would cut the target short; and the regular
  // expression wants valid UTF-8. Neither is a link.
  if (target.find('\0') != std::string_view::npos) return false;
  if (!is_valid_utf8(target)) return false;
  const platform::Regex* regex = link_regex();
  return regex != nullptr && regex->matches(target);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_folder_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_working_folder(std::string_view target, std::string_view app_data_dir) {
  if (app_data_dir.empty() || target.substr(0, app_data_dir.size()) != app_data_dir) return false;
  std::string_view rest = target.substr(app_data_dir.size());
  constexpr std::string_view kWorking = "working";
  if (rest.size() < kWorking.size() + 3 || !is_separator(rest[0]) ||
      rest.substr(1, kWorking.size()) != kWorking || !is_separator(rest[kWorking.size() + 1])) {
    return false;
  }
  const std::string_view name = rest.substr(kWorking.size() + 2);
  for (char c : name) {
    if (!is_folder_name_char(c)) return false;
  }
  return !name.empty();
}

}  // namespace

Result<void> check_open_target(std::string_view target, std::string_view app_data_dir) {
  if (is_link_target(target) || is_working_folder(target, app_data_dir)) return {};
  return make_error("Scoped command argument at position 0 was found, but failed regex validation " +
                    std::string(kOpenLinkPattern));
}

}  // namespace qb::services
