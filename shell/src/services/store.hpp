#pragma once
// One key-value store: a JSON object in memory bound to one file, saved on demand, a short
// while after its last change, and at exit.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/async_runtime.hpp"
#include "framework/json.hpp"
#include "framework/resource_table.hpp"
#include "framework/result.hpp"
#include "platform/main_loop_timer.hpp"
#include "services/save_failures.hpp"

namespace qb::services {

struct StoreChange {
  std::string key;
  Json value;   // null when the key went away
  bool exists;  // whether the key holds a value after the change
};

class Store : public framework::Resource, public std::enable_shared_from_this<Store> {
 public:
  struct Hooks {
    std::shared_ptr<platform::MainLoopTimer> timer;
    std::function<void(framework::Task)> spawn;  // where automatic saves run
    std::function<void(const Store&, const StoreChange&)> changed;
  };

  // `autosave_delay` none: only explicit saves and the one at exit write the file.
  Store(std::string path, Json contents, std::optional<std::chrono::milliseconds> autosave_delay,
        Hooks hooks);
  ~Store() override;

  // What a load finds: the file's top-level object, or an empty one when the file is missing,
  // unreadable, not JSON or not an object.
  static Json read_contents(const std::string& path);
  // The file's text: JSON indented by two blanks, no newline at the end.
  static std::string serialize(const Json& contents);

  const std::string& path() const { return path_; }
  framework::ResourceId resource_id() const;
  void set_resource_id(framework::ResourceId rid);

  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  Json keys() const;
  Json values() const;
  Json entries() const;
  std::size_t length() const;

  void set(const std::string& key, Json value);
  bool remove(const std::string& key);  // false, and no change, when the key is absent
  void clear();
  void reload();  // replaces the memory by what a load would read now

  // Writes the whole store to its file (creating the folders) and cancels a pending automatic save.
  Result<void> save();
  // The same for a save nobody waits for (automatic, at exit): a failure goes to standard error.
  void save_unattended();

  // Closing a store with a change still waiting for its automatic save writes it now.
  void close() override;

 private:
  void changed_locked();
  void cancel_autosave_locked();
  void on_autosave(std::uint64_t generation);
  void notify(const std::vector<StoreChange>& changes) const;

  const std::string path_;
  const std::optional<std::chrono::milliseconds> autosave_delay_;
  const Hooks hooks_;

  mutable std::mutex mutex_;
  Json contents_;
  framework::ResourceId rid_ = 0;
  std::uint64_t generation_ = 0;  // bumped by every change
  std::optional<platform::MainLoopTimer::TimerId> timer_;
  std::uint64_t timer_generation_ = 0;

  std::mutex file_mutex_;  // one write at a time, each with the latest content
  SaveFailureLog save_failures_;
};

}  // namespace qb::services
