#include "services/store_service.hpp"

#include <filesystem>
#include <map>
#include <mutex>

#include "framework/app_handle.hpp"
#include "framework/args.hpp"
#include "platform/files.hpp"
#include "services/store.hpp"

namespace qb::services {

namespace {

using framework::AppHandle;
using framework::InvokeCall;
using framework::InvokeRequest;

constexpr const char* kChangeEvent = "store://change";

class StoreService : public framework::Service {
 public:
  explicit StoreService(StoreServiceOptions options) : options_(std::move(options)) {
    if (!options_.timer) options_.timer = platform::make_main_loop_timer();
  }

  std::string_view name() const override { return "store"; }

  Result<void> setup(AppHandle& app) override {
    app_ = &app;
    // What a run killed during a save left beside the store files.
    if (auto folder = app.base_directory(framework::BaseDirectory::app_data))
      platform::remove_abandoned_temporary_files(*folder);
    return {};
  }

  bool handle(InvokeCall& call) override {
    const std::string& command = call.request.name;
    if (command == "load") load(call);
    else if (command == "get_store") get_store(call);
    else if (command == "save" || command == "reload") persist(call);
    else if (command == "get" || command == "set" || command == "delete" || command == "has" ||
             command == "clear" || command == "reset" || command == "keys" ||
             command == "values" || command == "entries" || command == "length")
      in_memory(call);
    else return false;
    return true;
  }

  void on_exit() override {
    std::map<std::string, framework::ResourceId> open;
    {
      std::lock_guard lock(mutex_);
      open = opened_;
    }
    for (const auto& [path, rid] : open) {
      auto store = app_->resources().get<Store>(rid);
      if (store) (*store)->save_unattended();
    }
  }

 private:
  Result<std::string> resolve(const InvokeRequest& request) {
    auto path = QB_TRY(framework::arg<std::string>(request, "path"));
    if (path.find('\0') != std::string::npos)
      return make_error(framework::invalid_args_text("path", request.name,
                                                     "the path contains a NUL character"));
    auto base = app_->base_directory(framework::BaseDirectory::app_data);
    if (!base) return make_error("the application data directory is unknown on this system");
    const auto folder = std::filesystem::path(*base).lexically_normal();
    const auto resolved = (folder / path).lexically_normal();
    // Store files live in the data directory: no absolute path, no way out by "..".
    const auto inside = resolved.lexically_relative(folder);
    if (std::filesystem::path(path).is_absolute() || inside.empty() || *inside.begin() == "..")
      return make_error("forbidden path: " + resolved.string() +
                        " (store files stay inside the application data directory)");
    return resolved.string();
  }

  Result<std::optional<std::chrono::milliseconds>> autosave_option(const InvokeRequest& request) {
    auto options = QB_TRY(framework::optional_arg<Json>(request, "options"));
    std::optional<std::chrono::milliseconds> delay = options_.autosave_delay;
    if (!options || options->is_null()) return delay;
    if (!options->is_object())
      return make_error(framework::invalid_args_text("options", request.name,
                                                     "invalid type: expected an object"));
    auto found = options->find("autoSave");
    if (found == options->end() || found->is_null()) return delay;
    if (found->is_boolean()) return *found ? delay : std::nullopt;
    if (found->is_number_unsigned() ||
        (found->is_number_integer() && found->get<std::int64_t>() >= 0))
      return std::optional(std::chrono::milliseconds(found->get<std::uint64_t>()));
    return make_error(framework::invalid_args_text(
        "options", request.name, "`autoSave` must be a boolean or a delay in milliseconds"));
  }

  void load(InvokeCall& call) {
    auto path = resolve(call.request);
    if (!path) return call.responder->fail(path.error());
    auto delay = autosave_option(call.request);
    if (!delay) return call.responder->fail(delay.error());
    // Reading the file is disk work: off the main thread.
    app_->runtime().spawn([this, path = *path, delay = *delay, responder = call.responder] {
      responder->ok(open_store(path, delay));
    });
  }

  framework::ResourceId open_store(const std::string& path,
                                   std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard lock(mutex_);
    if (auto known = opened_.find(path); known != opened_.end()) {
      if (app_->resources().get<Store>(known->second)) return known->second;
      opened_.erase(known);  // closed meanwhile: open it afresh
    }
    Store::Hooks hooks;
    hooks.timer = options_.timer;
    hooks.spawn = [app = app_](framework::Task task) { app->runtime().spawn(std::move(task)); };
    hooks.changed = [app = app_](const Store& store, const StoreChange& change) {
      app->emit(kChangeEvent, Json{{"path", store.path()},
                                   {"resourceId", store.resource_id()},
                                   {"key", change.key},
                                   {"value", change.value},
                                   {"exists", change.exists}});
    };
    auto store = std::make_shared<Store>(path, Store::read_contents(path), delay, std::move(hooks));
    framework::ResourceId rid = app_->resources().add(store);
    store->set_resource_id(rid);
    opened_[path] = rid;
    return rid;
  }

  void get_store(InvokeCall& call) {
    auto path = resolve(call.request);
    if (!path) return call.responder->fail(path.error());
    std::lock_guard lock(mutex_);
    auto known = opened_.find(*path);
    if (known == opened_.end() || !app_->resources().get<Store>(known->second))
      return call.responder->ok(nullptr);
    call.responder->ok(known->second);
  }

  Result<std::shared_ptr<Store>> store_of(const InvokeRequest& request) {
    auto rid = QB_TRY(framework::arg<std::uint64_t>(request, "rid"));
    return app_->resources().get<Store>(rid);
  }

  void persist(InvokeCall& call) {
    auto store = store_of(call.request);
    if (!store) return call.responder->fail(store.error());
    bool reload = call.request.name == "reload";
    app_->runtime().spawn([store = *store, reload, responder = call.responder] {
      if (reload) {
        store->reload();
        return responder->ok(nullptr);
      }
      auto saved = store->save();
      if (!saved) return responder->fail(saved.error());
      responder->ok(nullptr);
    });
  }

  void in_memory(InvokeCall& call) {
    auto answer = answer_in_memory(call.request);
    if (!answer) return call.responder->fail(answer.error());
    call.responder->ok(std::move(*answer));
  }

  Result<Json> answer_in_memory(const InvokeRequest& request) {
    const std::string& command = request.name;
    auto store = QB_TRY(store_of(request));
    if (command == "clear" || command == "reset") {
      // No defaults are ever given, so a reset empties the store like a clear.
      store->clear();
      return Json(nullptr);
    }
    if (command == "keys") return store->keys();
    if (command == "values") return store->values();
    if (command == "entries") return store->entries();
    if (command == "length") return Json(store->length());

    auto key = QB_TRY(framework::arg<std::string>(request, "key"));
    if (command == "get") {
      auto value = store->get(key);
      return value ? Json::array({std::move(*value), true}) : Json::array({nullptr, false});
    }
    if (command == "has") return Json(store->has(key));
    if (command == "delete") return Json(store->remove(key));
    auto value = QB_TRY(framework::arg<Json>(request, "value"));
    store->set(key, std::move(value));
    return Json(nullptr);
  }

  StoreServiceOptions options_;
  AppHandle* app_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, framework::ResourceId> opened_;  // resolved file -> its store
};

}  // namespace

framework::ServicePtr make_store_service() { return make_store_service(StoreServiceOptions{}); }

framework::ServicePtr make_store_service(StoreServiceOptions options) {
  return std::make_shared<StoreService>(std::move(options));
}

}  // namespace qb::services
