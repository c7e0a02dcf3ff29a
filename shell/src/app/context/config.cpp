/*
 * Parses the compiled-in version text into its numeric parts and derives the web view's fixed
 * runtime folder from the executable's location. Both functions return none rather than throwing,
 * so callers decide what a missing value means.
 */
#include "app/context/config.hpp"

#include <charconv>
#include <filesystem>

namespace qb::context {

namespace {
// Accepts only decimal digits that fill the whole text and fit in 64 bits. "0" and "12" pass,
// while "", "01", "1a" and values past the maximum fail.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}
}  // namespace

// Strips the build part at the first '+', then the pre-release part at the first '-'. For
// "1.2.3-rc.1+x.7" this gives build "x.7", pre-release "rc.1" and core "1.2.3". An empty part
// after either sign fails.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (version.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (version.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  // Fewer than two dots fails. A third dot leaves "3.4" as the patch text, which parse_number
  // refuses.
  if (second == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, first), version.major) ||
      !parse_number(text.substr(first + 1, second - first - 1), version.minor) ||
      !parse_number(text.substr(second + 1), version.patch))
    return std::nullopt;
  return version;
}

std::optional<std::string> fixed_runtime_folder(const AppConfig& config, const std::optional<std::string>& exe_path) {
  if (!config.bundle.webview_fixed_runtime_path || !exe_path) return std::nullopt;
  std::filesystem::path exe(*exe_path);
  if (!exe.has_parent_path()) return std::nullopt;
  // A relative configured path lands beside the executable: "/opt/qb/app" with "runtime" gives
  // "/opt/qb/runtime". An absolute one replaces the folder under std::filesystem's joining rule.
  return (exe.parent_path() / *config.bundle.webview_fixed_runtime_path).string();
}

}  // namespace qb::context
