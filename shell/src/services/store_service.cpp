/*
 * Serves the store commands. Each request names a file relative to the application data directory,
 * which resolve checks and normalizes. load opens at most one Store per resolved file and keeps
 * its resource id in opened_ under mutex_, so later loads and get_store find it. The other
 * commands reach a store by its "rid" argument through the app's resource table. load, save and
 * reload do their disk work on the runtime, while the rest answer at once. Each store's changes
 * are emitted as one event with path, resource id, key, value and exists, and on exit each
 * still-open store is saved unattended.
 */
#include "services/store_service.hpp"

#include <filesystem>
#include <map>
#include <mutex>

#include "framework/app_handle.hpp"
#include "framework/args.hpp"
#include "framework/command_table.hpp"
#include "platform/files.hpp"
#include "services/store.hpp"

namespace qb::services {

namespace {

using framework::AppHandle;
using framework::InvokeCall;
using framework::InvokeRequest;

// Emitted app-wide by the changed hook that open_store gives every store.
constexpr const char* kChangeEvent = "store://change";

class StoreService : public framework::TableService<StoreService> {
 public:
  // A timer given in the options is kept; otherwise all stores of this service share one main-loop
  // timer for their automatic saves.
  explicit StoreService(StoreServiceOptions options) : options_(std::move(options)) {
    if (!options_.timer) options_.timer = platform::make_main_loop_timer();
  }

  std::string_view name() const override { return "store"; }

  Result<void> setup(AppHandle& app) override {
    // A failing base setup returns here, before the temporary files are removed.
    QB_TRY(TableService::setup(app));
    // What a run killed during a save left beside the store files.
    if (auto folder = app.base_directory(framework::BaseDirectory::app_data))
      platform::remove_abandoned_temporary_files(*folder);
    return {};
  }

  static const framework::CommandTable<StoreService>& commands() {
    using Table = framework::CommandTable<StoreService>;
    // Handlers wrapped in answer return their Result<Json> as the reply directly. load and persist
    // take the whole call and reply later from the runtime. save and reload both go to persist,
    // which tells them apart by the request name.
    static const Table table{
        {"load", &StoreService::load},
        {"get_store", Table::answer(&StoreService::get_store)},
        {"save", &StoreService::persist},
        {"reload", &StoreService::persist},
        {"get", Table::answer(&StoreService::get)},
        {"set", Table::answer(&StoreService::set)},
        {"delete", Table::answer(&StoreService::remove)},
        {"has", Table::answer(&StoreService::has)},
        // No defaults are ever given, so a reset empties the store like a clear.
        {"clear", Table::answer(&StoreService::clear)},
        {"reset", Table::answer(&StoreService::clear)},
        {"keys", Table::answer(&StoreService::of_store<&Store::keys>)},
        {"values", Table::answer(&StoreService::of_store<&Store::values>)},
        {"entries", Table::answer(&StoreService::of_store<&Store::entries>)},
        {"length", Table::answer(&StoreService::of_store<&Store::length>)},
    };
    return table;
  }

  // The map is copied under the lock and the saves run outside it, so a slow write never holds
  // mutex_ against open_store; a rid whose store was closed meanwhile is skipped.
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
  // Turns the "path" argument into a normalized path inside the data folder. For example
  // "a/../b.json" becomes the folder's b.json and is accepted, while "../x.json" resolves beside
  // the folder, its relative form starts with "..", and it is refused. An absolute argument is
  // refused even when it points inside.
  Result<std::string> resolve(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto path, framework::arg<std::string>(request, "path"));
    // Rejected before any path work, since filesystem calls take NUL-terminated names.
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

  // A missing or null options object, or a missing or null autoSave, keeps the service default
  // (100 ms unless the service options say otherwise). true also keeps that default and false
  // turns automatic saves off. A non-negative integer such as 250 sets a 250 ms delay, 0 included.
  // A negative number, a fraction or any other type is an invalid-arguments error.
  Result<std::optional<std::chrono::milliseconds>> autosave_option(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto options, framework::optional_arg<Json>(request, "options"));
    std::optional<std::chrono::milliseconds> delay = options_.autosave_delay;
    if (!options || options->is_null()) return delay;
    if (!options->is_object())
      return make_error(framework::invalid_args_text("options", request.name,
                                                     "invalid type: expected an object"));
    auto found = options->find("autoSave");
    if (found == options->end() || found->is_null()) return delay;
    if (found->is_boolean()) return *found ? delay : std::nullopt;
    // The int64 check keeps a negative number from being read as a huge unsigned delay.
    if (found->is_number_unsigned() ||
        (found->is_number_integer() && found->get<std::int64_t>() >= 0))
      return std::optional(std::chrono::milliseconds(found->get<std::uint64_t>()));
    return make_error(framework::invalid_args_text(
        "options", request.name, "`autoSave` must be a boolean or a delay in milliseconds"));
  }

  // Path and options are validated on the calling thread, so bad arguments fail at once; the later
  // reply is the store's resource id.
  Result<void> load(InvokeCall& call) {
    QB_TRY_ASSIGN(auto path, resolve(call.request));
    QB_TRY_ASSIGN(auto delay, autosave_option(call.request));
    // Reading the file is disk work: off the main thread.
    app_->runtime().spawn([this, path = std::move(path), delay, responder = call.responder] {
      responder->ok(open_store(path, delay));
    });
    return {};
  }

  // When the file already has a live store, its id is returned, so two loads of one file share one
  // Store and the second load's delay is ignored. The file is read while mutex_ is held, so two
  // concurrent first loads cannot create two stores.
  framework::ResourceId open_store(const std::string& path,
                                   std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard lock(mutex_);
    if (auto known = opened_.find(path); known != opened_.end()) {
      if (app_->resources().get<Store>(known->second)) return known->second;
      opened_.erase(known);  // closed meanwhile: open it afresh
    }
    Store::Hooks hooks;
    hooks.timer = options_.timer;
    // The hooks capture the app handle by value rather than the service.
    hooks.spawn = [app = app_](framework::Task task) { app->runtime().spawn(std::move(task)); };
    hooks.changed = [app = app_](const Store& store, const StoreChange& change) {
      app->emit(kChangeEvent, Json{{"path", store.path()},
                                   {"resourceId", store.resource_id()},
                                   {"key", change.key},
                                   {"value", change.value},
                                   {"exists", change.exists}});
    };
    auto store = std::make_shared<Store>(path, Store::read_contents(path), delay, std::move(hooks));
    // The store gets its id right after registration and before the id is handed out, so its
    // change events carry it; opened_ then maps the resolved path to that id.
    framework::ResourceId rid = app_->resources().add(store);
    store->set_resource_id(rid);
    opened_[path] = rid;
    return rid;
  }

  // Answers the id of a live store for the path, or null when the path was never loaded or its
  // store has been closed; it never opens one.
  Result<Json> get_store(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto path, resolve(request));
    std::lock_guard lock(mutex_);
    auto known = opened_.find(path);
    if (known == opened_.end() || !app_->resources().get<Store>(known->second)) return Json(nullptr);
    return Json(known->second);
  }

  // The lookup's own result, an error included, is returned as is for a wrong or closed id.
  Result<std::shared_ptr<Store>> store_of(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto rid, framework::arg<std::uint64_t>(request, "rid"));
    return app_->resources().get<Store>(rid);
  }

  // Both branches touch the disk, so they run on the runtime: reload answers null, and save
  // answers with save()'s result, a failure included.
  Result<void> persist(InvokeCall& call) {
    QB_TRY_ASSIGN(auto store, store_of(call.request));
    bool reload = call.request.name == "reload";
    app_->runtime().spawn([store = std::move(store), reload, responder = call.responder] {
      if (reload) {
        store->reload();
        return responder->ok(nullptr);
      }
      responder->answer(store->save());
    });
    return {};
  }

  // Also serves reset.
  Result<Json> clear(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto store, store_of(request));
    store->clear();
    return Json(nullptr);
  }
  // A command that answers with what the store tells of itself as a whole.
  template <auto whole>
  Result<Json> of_store(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto store, store_of(request));
    return Json(((*store).*whole)());
  }

  // The store and the key a call names.
  Result<std::pair<std::shared_ptr<Store>, std::string>> entry_of(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto store, store_of(request));
    QB_TRY_ASSIGN(auto key, framework::arg<std::string>(request, "key"));
    return std::pair(std::move(store), std::move(key));
  }
  Result<Json> get(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto entry, entry_of(request));
    auto value = entry.first->get(entry.second);
    // A two-element array [value, found], so a stored null answers [null, true] and a missing key
    // answers [null, false].
    return value ? Json::array({std::move(*value), true}) : Json::array({nullptr, false});
  }
  Result<Json> has(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto entry, entry_of(request));
    return Json(entry.first->has(entry.second));
  }
  Result<Json> remove(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto entry, entry_of(request));
    // Answers false, with no change, when the key was absent.
    return Json(entry.first->remove(entry.second));
  }
  Result<Json> set(const InvokeRequest& request) {
    QB_TRY_ASSIGN(auto entry, entry_of(request));
    // The key is read before the value, so a call lacking both reports the key.
    QB_TRY_ASSIGN(auto value, framework::arg<Json>(request, "value"));
    entry.first->set(entry.second, std::move(value));
    return Json(nullptr);
  }

  StoreServiceOptions options_;
  // Guards opened_; open_store, get_store and on_exit each take it.
  std::mutex mutex_;
  std::map<std::string, framework::ResourceId> opened_;  // resolved file -> its store
};

}  // namespace

// Default options: the main loop's timer and a 100 ms autosave delay.
framework::ServicePtr make_store_service() { return make_store_service(StoreServiceOptions{}); }

framework::ServicePtr make_store_service(StoreServiceOptions options) {
  return std::make_shared<StoreService>(std::move(options));
}

}  // namespace qb::services
