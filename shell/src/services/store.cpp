/*
 * Keeps a JSON object in memory for one file: readers and mutators lock mutex_, while save also
 * holds file_mutex_ for the whole write so two saves never interleave. Every change bumps a
 * generation and, when a delay and a timer hook were given, restarts a single autosave timer; its
 * firing checks the generation, then writes through the spawn hook if one exists. Change
 * notifications reach the changed hook only after mutex_ is released. Timer callbacks hold weak
 * pointers, so a fire after destruction does nothing, and a Store not owned by a shared_ptr never
 * autosaves.
 */
#include "services/store.hpp"

#include <filesystem>

#include "platform/files.hpp"

namespace qb::services {

// Contents that are not an object, such as null or an array, start out as an empty object, so
// contents_ is always an object.
Store::Store(std::string path, Json contents,
             std::optional<std::chrono::milliseconds> autosave_delay, Hooks hooks)
    : path_(std::move(path)),
      autosave_delay_(autosave_delay),
      hooks_(std::move(hooks)),
      contents_(contents.is_object() ? std::move(contents) : Json::object()) {}

// Only stops a pending timer; writing pending changes is close's job.
Store::~Store() {
  std::lock_guard lock(mutex_);
  cancel_autosave_locked();
}

// A missing file, a read error, invalid or too deeply nested JSON and a non-object top level all
// give an empty object, with no error reported.
Json Store::read_contents(const std::string& path) {
  auto file = platform::File::open_for_reading(path);
  if (!file) return Json::object();
  auto bytes = file->read_to_end();
  if (!bytes) return Json::object();
  // A file nested past the limit counts as unreadable: copying or writing it again could not end well.
  auto parsed = parse_bounded_json(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

std::string Store::serialize(const Json& contents) {
  // Strings keep every character as it is; only what JSON requires is escaped. Text that is not
  // valid UTF-8 cannot come from the page's JSON, but must not stop a save if it ever does.
  return contents.dump(2, ' ', false, Json::error_handler_t::replace);
}

framework::ResourceId Store::resource_id() const {
  std::lock_guard lock(mutex_);
  return rid_;
}

void Store::set_resource_id(framework::ResourceId rid) {
  std::lock_guard lock(mutex_);
  rid_ = rid;
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = contents_.find(key);
  if (found == contents_.end()) return std::nullopt;
  // Returns a copy, so the caller holds nothing inside contents_ once the lock is released.
  return *found;
}

bool Store::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return contents_.contains(key);
}

Json Store::keys() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  // keys, values and entries walk items() in the same order, so their positions line up when
  // nothing changes between the calls.
  for (const auto& [key, value] : contents_.items()) list.push_back(key);
  return list;
}

Json Store::values() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& [key, value] : contents_.items()) list.push_back(value);
  return list;
}

Json Store::entries() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& [key, value] : contents_.items()) list.push_back(Json::array({key, value}));
  return list;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return contents_.size();
}

void Store::set(const std::string& key, Json value) {
  // The change is recorded before value is moved into contents_.
  StoreChange change{key, value, true};
  {
    std::lock_guard lock(mutex_);
    contents_[key] = std::move(value);
    changed_locked();
  }
  // Runs without mutex_ held, after the change and its timer are in place.
  notify({change});
}

bool Store::remove(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    // Removing a missing key changes nothing: no generation bump, no timer and no notification.
    if (contents_.erase(key) == 0) return false;
    changed_locked();
  }
  notify({StoreChange{key, nullptr, false}});
  return true;
}

void Store::clear() {
  std::vector<StoreChange> changes;
  {
    std::lock_guard lock(mutex_);
    // Clearing an empty store is a no-op; otherwise every key gets its own removal notice.
    if (contents_.empty()) return;
    for (const auto& [key, value] : contents_.items()) changes.push_back({key, nullptr, false});
    contents_ = Json::object();
    changed_locked();
  }
  notify(changes);
}

// The file is read before taking the lock; the generation, timer and hooks are untouched, so a
// pending autosave writes the reloaded contents.
void Store::reload() {
  Json contents = read_contents(path_);
  std::lock_guard lock(mutex_);
  contents_ = std::move(contents);
}

Result<void> Store::save() {
  std::lock_guard file_lock(file_mutex_);
  std::string text;
  {
    // mutex_ is held only for the snapshot, so reads and changes go on during the file write.
    std::lock_guard lock(mutex_);
    // An explicit save takes the place of a pending autosave.
    cancel_autosave_locked();
    text = serialize(contents_);
  }
  auto folder = std::filesystem::path(path_).parent_path();
  if (!folder.empty()) {
    if (auto made = platform::create_directories(folder.string()); !made) return made;
  }
  auto written = platform::replace_file_contents(
      path_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  // Only a successful write resets the failure log.
  if (written) save_failures_.succeeded();
  return written;
}

void Store::save_unattended() {
  if (auto saved = save(); !saved) save_failures_.failed_unattended(path_, saved.error());
}

void Store::close() {
  bool pending;
  {
    std::lock_guard lock(mutex_);
    // A pending timer is the only sign of unsaved changes; without autosave no timer is ever set
    // and close writes nothing.
    pending = timer_.has_value();
  }
  if (pending) save_unattended();
}

void Store::changed_locked() {
  // Bumped even without autosave; on_autosave compares it against the generation a timer was
  // started for.
  ++generation_;
  if (!autosave_delay_ || !hooks_.timer) return;
  cancel_autosave_locked();
  std::weak_ptr<Store> weak = weak_from_this();
  std::uint64_t generation = generation_;
  // Each change replaces the timer, so a burst writes once: with a 500 ms delay and changes at 0
  // and 300 ms, the save runs at 800 ms.
  timer_ = hooks_.timer->start(*autosave_delay_, [weak, generation] {
    if (auto store = weak.lock()) store->on_autosave(generation);
  });
  timer_generation_ = generation;
}

void Store::cancel_autosave_locked() {
  if (!timer_) return;
  if (hooks_.timer) hooks_.timer->cancel(*timer_);
  timer_.reset();
}

void Store::on_autosave(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    // A late fire of a timer that a change or a save already replaced.
    if (!timer_ || timer_generation_ != generation) return;
    timer_.reset();
  }
  // Without a spawn hook the save runs on whatever thread fired the timer.
  std::weak_ptr<Store> weak = weak_from_this();
  auto write = [weak] {
    if (auto store = weak.lock()) store->save_unattended();
  };
  if (hooks_.spawn) hooks_.spawn(std::move(write));
  else write();
}

void Store::notify(const std::vector<StoreChange>& changes) const {
  // With no hook every change goes unannounced.
  if (!hooks_.changed) return;
  for (const auto& change : changes) hooks_.changed(*this, change);
}

}  // namespace qb::services
