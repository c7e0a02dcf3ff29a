#include "services/path_service.hpp"

#include <filesystem>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/args.hpp"

namespace qb::services {

namespace {

using framework::AppHandle;
using framework::BaseDirectory;
using framework::InvokeCall;
using framework::InvokeRequest;
namespace fs = std::filesystem;

constexpr int kLastBaseDirectory = static_cast<int>(BaseDirectory::template_dir);

std::string without_trailing_separator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "a/./b/../c/" -> "a/c"; an empty result is ".".
std::string normalized(const fs::path& path) {
  std::string text = without_trailing_separator(path.lexically_normal().string());
  return text.empty() ? "." : text;
}

class PathService : public framework::Service {
 public:
  std::string_view name() const override { return "path"; }

  Result<void> setup(AppHandle& app) override {
    app_ = &app;
    return {};
  }

  bool handle(InvokeCall& call) override {
    const std::string& command = call.request.name;
    Result<Json> answer = make_error("");
    if (command == "resolve_directory") answer = resolve_directory(call.request);
    else if (command == "normalize") answer = normalize(call.request);
    else if (command == "join") answer = join(call.request, false);
    else if (command == "resolve") answer = join(call.request, true);
    else if (command == "dirname") answer = dirname(call.request);
    else if (command == "extname") answer = extname(call.request);
    else if (command == "basename") answer = basename(call.request);
    else if (command == "is_absolute") answer = is_absolute(call.request);
    else return false;
    if (!answer) call.responder->fail(answer.error());
    else call.responder->ok(std::move(*answer));
    return true;
  }

 private:
  Result<Json> resolve_directory(const InvokeRequest& request) {
    auto number = QB_TRY(framework::arg<std::int64_t>(request, "directory"));
    if (number < 1 || number > kLastBaseDirectory)
      return make_error(framework::invalid_args_text(
          "directory", request.name,
          "unknown base directory " + std::to_string(number) + ", expected a number from 1 to " +
              std::to_string(kLastBaseDirectory)));
    auto base = app_->base_directory(static_cast<BaseDirectory>(number));
    if (!base)
      return make_error("base directory " + std::to_string(number) + " is unknown on this system");
    auto below = QB_TRY(framework::optional_arg<std::string>(request, "path"));
    if (below && !below->empty()) return Json(normalized(fs::path(*base) / *below));
    return Json(without_trailing_separator(*base));
  }

  Result<Json> normalize(const InvokeRequest& request) {
    auto path = QB_TRY(framework::arg<std::string>(request, "path"));
    if (path.empty()) return Json(".");
    return Json(normalized(path));
  }

  // join: the parts one after another (an absolute part starts afresh); resolve: the same,
  // starting from the working folder, so the answer is absolute.
  Result<Json> join(const InvokeRequest& request, bool absolute) {
    auto parts = QB_TRY(framework::arg<Json>(request, "paths"));
    if (!parts.is_array())
      return make_error(framework::invalid_args_text("paths", request.name,
                                                     "invalid type: expected a sequence"));
    fs::path joined;
    if (absolute) {
      std::error_code error;
      joined = fs::current_path(error);
      if (error) return make_error("the working folder is unknown: " + error.message());
    }
    for (const auto& part : parts) {
      if (!part.is_string())
        return make_error(framework::invalid_args_text("paths", request.name,
                                                       "invalid type: expected a sequence of strings"));
      joined /= part.get<std::string>();
    }
    return Json(normalized(joined));
  }

  Result<Json> dirname(const InvokeRequest& request) {
    auto path = fs::path(without_trailing_separator(QB_TRY(framework::arg<std::string>(request, "path"))));
    if (!path.has_relative_path() || !path.has_parent_path())
      return make_error("Couldn't get the parent directory of " + path.string());
    return Json(path.parent_path().string());
  }

  Result<Json> extname(const InvokeRequest& request) {
    auto path = fs::path(QB_TRY(framework::arg<std::string>(request, "path")));
    auto extension = path.extension().string();
    if (extension.size() < 2) return make_error("Couldn't get the extension of " + path.string());
    return Json(extension.substr(1));
  }

  Result<Json> basename(const InvokeRequest& request) {
    auto path = fs::path(without_trailing_separator(QB_TRY(framework::arg<std::string>(request, "path"))));
    auto ext = QB_TRY(framework::optional_arg<std::string>(request, "ext"));
    std::string name = path.has_relative_path() ? path.filename().string() : std::string();
    if (name.empty() || name == "." || name == "..")
      return make_error("Couldn't get the last part of " + path.string());
    if (ext && !ext->empty()) {
      std::string suffix = ext->front() == '.' ? *ext : "." + *ext;
      if (name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    }
    return Json(name);
  }

  Result<Json> is_absolute(const InvokeRequest& request) {
    auto path = QB_TRY(framework::arg<std::string>(request, "path"));
    return Json(fs::path(path).is_absolute());
  }

  AppHandle* app_ = nullptr;
};

}  // namespace

framework::ServicePtr make_path_service() { return std::make_shared<PathService>(); }

}  // namespace qb::services
