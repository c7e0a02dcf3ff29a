/*
 * Answers the "path" commands by dispatching each command name through a static table to a member
 * that reads its arguments from the request and returns a JSON string or boolean. Only
 * resolve_directory, which asks the app handle for a base directory, and resolve, which starts
 * from the process's current folder, look beyond the given text; the rest work lexically with
 * std::filesystem and never touch the disk. Most string answers pass through normalized or
 * without_trailing_separator, so they carry no trailing "/". Bad arguments come back as
 * invalid-argument texts naming the argument and the command.
 */
#include "services/path_service.hpp"

#include <filesystem>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/args.hpp"
#include "framework/command_table.hpp"

namespace qb::services {

namespace {

using framework::BaseDirectory;
using framework::InvokeRequest;
namespace fs = std::filesystem;

// resolve_directory accepts the numbers 1 through this value and rejects anything else before
// casting to the enum.
constexpr int kLastBaseDirectory = static_cast<int>(BaseDirectory::template_dir);

// Strips every trailing "/" but stops at one character, so "/" stays "/" and "a/b//" becomes
// "a/b"; a trailing "\" is not touched.
std::string without_trailing_separator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "a/./b/../c/" -> "a/c"; an empty result is ".".
std::string normalized(const fs::path& path) {
  // lexically_normal keeps a trailing separator where a final "." or ".." was dropped ("a/b/.."
  // gives "a/"), so it is trimmed here; an empty input normalizes to "" and is answered as ".".
  std::string text = without_trailing_separator(path.lexically_normal().string());
  return text.empty() ? "." : text;
}

class PathService : public framework::TableService<PathService> {
 public:
  std::string_view name() const override { return "path"; }

  static const framework::CommandTable<PathService>& commands() {
    using Table = framework::CommandTable<PathService>;
    // "join" and "resolve" share one template; its bool chooses whether joining starts from the
    // working folder.
    static const Table table{
        {"resolve_directory", Table::answer(&PathService::resolve_directory)},
        {"normalize", Table::answer(&PathService::normalize)},
        {"join", Table::answer(&PathService::join<false>)},
        {"resolve", Table::answer(&PathService::join<true>)},
        {"dirname", Table::answer(&PathService::dirname)},
        {"extname", Table::answer(&PathService::extname)},
        {"basename", Table::answer(&PathService::basename)},
        {"is_absolute", Table::answer(&PathService::is_absolute)},
    };
    return table;
  }

 private:
  Result<Json> resolve_directory(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto number, framework::arg<std::int64_t>(request, "directory"));
    // A value such as 0, or one past template_dir, fails here, so the cast below only ever sees
    // numbers in range.
    if (number < 1 || number > kLastBaseDirectory)
      return make_error(framework::invalid_args_text(
          "directory", request.name,
          "unknown base directory " + std::to_string(number) + ", expected a number from 1 to " +
              std::to_string(kLastBaseDirectory)));
    auto base = app_->base_directory(static_cast<BaseDirectory>(number));
    if (!base)
      return make_error("base directory " + std::to_string(number) + " is unknown on this system");
    QB_TRY_ASSIGN(auto below, framework::optional_arg<std::string>(request, "path"));
    // With base "/home/u/.config" and path "x/../y" the answer is "/home/u/.config/y"; an absolute
    // path replaces the base entirely, as operator/ does.
    if (below && !below->empty()) return Json(normalized(fs::path(*base) / *below));
    // Without a path, or with an empty one, the base comes back unnormalized apart from trailing
    // "/".
    return Json(without_trailing_separator(*base));
  }

  Result<Json> normalize(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto path, framework::arg<std::string>(request, "path"));
    if (path.empty()) return Json(".");
    return Json(normalized(path));
  }

  // join: the parts one after another (an absolute part starts afresh); resolve: the same,
  // starting from the working folder, so the answer is absolute.
  template <bool absolute>
  Result<Json> join(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto parts, framework::arg<Json>(request, "paths"));
    if (!parts.is_array())
      return make_error(framework::invalid_args_text("paths", request.name,
                                                     "invalid type: expected a sequence"));
    fs::path joined;
    if (absolute) {
      std::error_code error;
      // The error_code overload is used so that an unknown working folder becomes an error answer
      // instead of an exception.
      joined = fs::current_path(error);
      if (error) return make_error("the working folder is unknown: " + error.message());
    }
    for (const auto& part : parts) {
      if (!part.is_string())
        return make_error(framework::invalid_args_text("paths", request.name,
                                                       "invalid type: expected a sequence of strings"));
      // operator/= replaces everything so far when the part is absolute: ["a", "/b", "c"] gives
      // "/b/c", and for resolve the working folder is dropped the same way. An empty array gives
      // "." for join and the working folder for resolve.
      joined /= part.get<std::string>();
    }
    return Json(normalized(joined));
  }

  Result<Json> dirname(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto text, framework::arg<std::string>(request, "path"));
    // Trailing separators go first because "a/b/" otherwise has parent "a/b"; with them removed
    // the parent is "a".
    auto path = fs::path(without_trailing_separator(text));
    // "/" has no relative part and "file" has no parent, so both fail instead of answering an
    // empty or root string; "/a" answers "/".
    if (!path.has_relative_path() || !path.has_parent_path())
      return make_error("Couldn't get the parent directory of " + path.string());
    return Json(path.parent_path().string());
  }

  Result<Json> extname(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto text, framework::arg<std::string>(request, "path"));
    auto path = fs::path(text);
    // "a.txt" gives ".txt", "a." gives "." and ".bashrc" gives "", so anything shorter than two
    // characters is refused and the leading dot is dropped from the rest.
    auto extension = path.extension().string();
    if (extension.size() < 2) return make_error("Couldn't get the extension of " + path.string());
    return Json(extension.substr(1));
  }

  Result<Json> basename(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto text, framework::arg<std::string>(request, "path"));
    auto path = fs::path(without_trailing_separator(text));
    QB_TRY_ASSIGN(auto ext, framework::optional_arg<std::string>(request, "ext"));
    // "/" has no relative part, so its name stays empty and fails below, as "." and ".." do.
    std::string name = path.has_relative_path() ? path.filename().string() : std::string();
    if (name.empty() || name == "." || name == "..")
      return make_error("Couldn't get the last part of " + path.string());
    if (ext && !ext->empty()) {
      // "txt" and ".txt" both strip ".txt"; a name equal to the suffix, such as ".txt", is kept
      // whole because it must be longer than the suffix.
      std::string suffix = ext->front() == '.' ? *ext : "." + *ext;
      if (name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    }
    return Json(name);
  }

  Result<Json> is_absolute(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto path, framework::arg<std::string>(request, "path"));
    // Follows the host's rules: on Windows a path needs a root name such as a drive to count as
    // absolute, so "/a" answers false there.
    return Json(fs::path(path).is_absolute());
  }
};

}  // namespace

framework::ServicePtr make_path_service() { return std::make_shared<PathService>(); }

}  // namespace qb::services
