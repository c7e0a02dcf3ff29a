/*
 * Serves the page's file commands: make a folder, list a folder, read a file, write text and test
 * whether a path exists. Each command first reads and checks its path and options on the calling
 * thread. write_text_file takes these from request headers and the others take them from JSON
 * arguments; the path is joined to a base directory when one is named. The disk work then runs on
 * a worker, where the authority checks the final path against the call's grants and this service's
 * own scope before the operation runs and its result answers the call. Failures come back as texts
 * naming the operation, the path and the system's error.
 */
#include "services/fs_service.hpp"

#include "base/text.hpp"
#include "framework/percent_encoding.hpp"

#include <filesystem>

#include "framework/app_handle.hpp"
#include "framework/args.hpp"
#include "framework/command_table.hpp"
#include "platform/files.hpp"
#include "platform/shared_bytes.hpp"

namespace qb::services {

namespace {

using framework::BaseDirectory;
using framework::InvokeCall;
using framework::InvokeRequest;

// The reason given when any component of a path is exactly "..".
constexpr const char* kTraversalReason =
    "cannot traverse directory, rewrite the path without the use of `../`";
// baseDir numbers from 1 up to template_dir's own value are accepted; anything outside that range
// is refused while the options are read, for example 0 as "unknown base directory 0".
constexpr int kLastBaseDirectory = static_cast<int>(BaseDirectory::template_dir);

// The checks a path gets while the arguments are read, before anything is resolved.
Result<std::string> checked_path(std::string path, std::string_view command) {
  // The order of the checks only decides which reason is reported: a NUL is named before bad UTF-8
  // or a ".." component.
  if (path.find('\0') != std::string::npos)
    return make_error(framework::invalid_args_text("path", command, "the path contains a NUL character"));
  if (!is_valid_utf8(path))
    return make_error(framework::invalid_args_text("path", command, "the path is not valid UTF-8"));
  // Components are compared whole, so "a/../b" is refused while "a..b" or "..hidden" passes, since
  // neither has a component that is exactly "..".
  for (const auto& component : std::filesystem::path(path))
    if (component == "..") return make_error(framework::invalid_args_text("path", command, kTraversalReason));
  return path;
}

struct FsOptions {
  std::optional<int> base_dir;
  bool recursive = false;
};

Result<FsOptions> read_options(const Json& options, std::string_view command) {
  FsOptions read;
  // Null options, from a missing argument or header, give the defaults: no base directory and not
  // recursive.
  if (options.is_null()) return read;
  auto bad = [&](std::string reason) {
    return make_error(framework::invalid_args_text("options", command, reason));
  };
  if (!options.is_object()) return bad("invalid type: expected an object");
  // A null baseDir counts as absent; a float such as 1.5, or a string, is refused as not an
  // integer.
  if (auto found = options.find("baseDir"); found != options.end() && !found->is_null()) {
    if (!found->is_number_integer()) return bad("`baseDir` must be a base directory number");
    auto number = found->get<std::int64_t>();
    if (number < 1 || number > kLastBaseDirectory)
      return bad("unknown base directory " + std::to_string(number));
    read.base_dir = static_cast<int>(number);
  }
  if (auto found = options.find("recursive"); found != options.end() && !found->is_null()) {
    if (!found->is_boolean()) return bad("`recursive` must be a boolean");
    read.recursive = found->get<bool>();
  }
  return read;
}

// For example with_error("failed to open file", "/tmp/a", "No such file") gives "failed to open
// file at path: /tmp/a with error: No such file".
std::string with_error(std::string_view what, const std::string& path, const std::string& error) {
  return std::string(what) + " at path: " + path + " with error: " + error;
}

class FsService : public framework::TableService<FsService> {
 public:
  explicit FsService(std::shared_ptr<framework::PathScope> own_scope)
      : own_scope_(std::move(own_scope)) {}

  std::string_view name() const override { return "fs"; }

  static const framework::CommandTable<FsService>& commands() {
    // read_text_file runs the same read as read_file. Only write_text_file takes its path and
    // options from headers; the others take them from JSON arguments.
    static const framework::CommandTable<FsService> table{
        {"mkdir", &FsService::on_worker<&FsService::make_directory>},
        {"read_dir", &FsService::on_worker<&FsService::read_directory>},
        {"read_file", &FsService::on_worker<&FsService::read_file>},
        {"read_text_file", &FsService::on_worker<&FsService::read_file>},
        {"write_text_file", &FsService::on_worker<&FsService::write_text_file, /*from_headers=*/true>},
        {"exists", &FsService::on_worker<&FsService::exists>},
    };
    return table;
  }

 private:
  struct Target {
    std::string path;  // as formed: joined to its base directory when there is one
    FsOptions options;
  };

  // Disk work, and the scope check with it, runs off the main thread.
  template <auto operation, bool from_headers = false>
  Result<void> on_worker(InvokeCall& call) {
    // Argument errors are returned here, before any worker starts; only a well-formed target
    // reaches the worker.
    QB_TRY_ASSIGN(auto target, from_headers ? header_target(call.request) : json_target(call.request));
    // The grants are copied and the raw body is moved out of the request, so the closure holds no
    // reference to call.
    app_->runtime().spawn([this, target = std::move(target), grants = call.request.grants,
                           body = std::move(call.request.raw), responder = call.responder] {
      // The answer is the scope refusal when the check fails, else the operation's own result.
      responder->answer(in_scope<operation>(grants, target, body));
    });
    return {};
  }

  // The return type is taken from the operation, so one template serves operations that answer
  // nothing, Json or shared bytes.
  template <auto operation>
  auto in_scope(const framework::AccessGrants& grants, const Target& target, const qb::Bytes& body)
      -> decltype((this->*operation)(target, body)) {
    // The check sees the final path, already joined to its base directory, not the path the page
    // wrote.
    QB_TRY(app_->authority().check_path(grants, "fs", target.path, own_scope_.get()));
    return (this->*operation)(target, body);
  }

  Result<Target> resolve(std::string path, const FsOptions& options) {
    // Without a base directory the path is used as written, whether relative or absolute.
    if (!options.base_dir) return Target{std::move(path), options};
    auto base = app_->base_directory(static_cast<BaseDirectory>(*options.base_dir));
    // A number inside the accepted range may still have no folder on this system; that is refused
    // here, before the worker.
    if (!base)
      return make_error("base directory " + std::to_string(*options.base_dir) +
                        " is unknown on this system");
    // For example base "/home/u/Documents" and "notes/a.txt" give "/home/u/Documents/notes/a.txt",
    // and an empty path names the base itself; an absolute path replaces the base, as
    // std::filesystem's / does.
    std::string joined = path.empty() ? *base : (std::filesystem::path(*base) / path).string();
    return Target{std::move(joined), options};
  }

  Result<Target> json_target(const InvokeRequest& request) {
    // The path is required and checked before the options are read, so a bad path is reported even
    // when the options are bad too.
    QB_TRY_ASSIGN(auto path, framework::arg<std::string>(request, "path"));
    QB_TRY_ASSIGN(path, checked_path(std::move(path), request.name));
    QB_TRY_ASSIGN(auto options_json, framework::optional_arg<Json>(request, "options"));
    QB_TRY_ASSIGN(auto options, read_options(options_json.value_or(nullptr), request.name));
    return resolve(std::move(path), options);
  }

  // write_text_file carries its text as the raw body and the rest in request headers.
  Result<Target> header_target(const InvokeRequest& request) {
    // The text must arrive as a raw body; a write_text_file call that carries JSON arguments is
    // refused here.
    if (!request.raw_body) return make_error("unexpected invoke body");
    auto header = request.headers.find("path");
    if (header == request.headers.end()) return make_error("missing file path");
    // Decoded before the check, so an encoded "..", NUL or invalid byte is caught just like a
    // plain one.
    QB_TRY_ASSIGN(auto path, checked_path(framework::percent_decode(header->second), request.name));
    Json options_json = nullptr;
    if (auto options = request.headers.find("options"); options != request.headers.end()) {
      JsonRefusal refusal;
      // Parsed with a bound on nesting: a header nested too deeply reports the bound's reason, and
      // any other parse failure gets a general one.
      auto parsed = parse_bounded_json(options->second, &refusal);
      if (!parsed)
        return make_error(framework::invalid_args_text(
            "options", request.name,
            refusal.too_deep ? refusal.reason() : "the `options` header is not JSON"));
      options_json = std::move(*parsed);
    }
    QB_TRY_ASSIGN(auto options, read_options(options_json, request.name));
    return resolve(std::move(path), options);
  }

  Result<void> make_directory(const Target& target, const qb::Bytes&) {
    auto made = target.options.recursive ? platform::create_directories(target.path)
                                         : platform::create_directory(target.path);
    if (!made) return make_error(with_error("failed to create directory", target.path, made.error()));
    return {};
  }

  Result<Json> read_directory(const Target& target, const qb::Bytes&) {
    auto entries = platform::list_directory(target.path);
    if (!entries) return make_error(with_error("failed to read directory", target.path, entries.error()));
    // Each entry becomes {name, isDirectory, isFile, isSymlink}; an empty folder gives an empty
    // array.
    Json list = Json::array();
    for (const auto& entry : *entries) {
      if (!is_valid_utf8(entry.name)) continue;  // a name the page could not hold
      list.push_back({{"name", entry.name},
                      {"isDirectory", entry.is_directory},
                      {"isFile", entry.is_file},
                      {"isSymlink", entry.is_symlink}});
    }
    return list;
  }

  Result<platform::SharedBytes> read_file(const Target& target, const qb::Bytes&) {
    auto file = platform::File::open_regular_for_reading(target.path);
    if (!file) return make_error(with_error("failed to open file", target.path, file.error()));
    auto bytes = [&]() -> Result<platform::SharedBytes> {
      // A small file stays in memory; a larger one goes on into the reply region (or a memory
      // file), which the side channel hands to the page without another copy.
      QB_TRY_ASSIGN(auto head, file->read_up_to(platform::kSmallBytes));
      if (head.size() < platform::kSmallBytes) return platform::SharedBytes(std::move(head));
      return platform::rest_of_file(*file, std::move(head));
    }();
    // Closed before the answer: the page may call again, or count descriptors, once it hears back.
    { platform::File closing = std::move(*file); }
    // A read failure is reported only after the file has been closed.
    if (!bytes) return make_error(with_error("failed to read file as text", target.path, bytes.error()));
    return bytes;
  }

  Result<void> write_text_file(const Target& target, const qb::Bytes& body) {
    auto file = platform::File::open_for_writing(target.path);
    if (!file) return make_error(with_error("failed to open file", target.path, file.error()));
    // The body's bytes are written as they are; on success the call answers nothing.
    auto written = file->write_all(body);
    if (!written) return make_error(with_error("failed to write bytes to file", target.path, written.error()));
    return {};
  }

  // Answers true or false, and like every command here it runs only after the scope check has
  // passed.
  Result<Json> exists(const Target& target, const qb::Bytes&) { return Json(platform::path_exists(target.path)); }

  // The service's own scope, given to every path check alongside the call's grants.
  std::shared_ptr<framework::PathScope> own_scope_;
};

}  // namespace

framework::ServicePtr make_fs_service(std::shared_ptr<framework::PathScope> own_scope) {
  return std::make_shared<FsService>(std::move(own_scope));
}

}  // namespace qb::services
