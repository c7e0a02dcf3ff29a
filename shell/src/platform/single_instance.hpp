#pragma once
// One run of the application per data folder. Each run keeps the folder's key-value files in
// memory and writes them whole, so two runs on one folder would undo each other's changes. A
// second start on the folder therefore hands over to the run that has it, which brings its
// window to the front; starts on other folders (other homes) run side by side.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qb::platform {

// The name under which the run on `folder` is known in the desktop session: `identifier`
// followed by a digest of the folder's real path, so that every path to one folder (links, "."
// and "..") gives one name and other folders give others. It is a valid application id and
// D-Bus name. The folder must exist.
Result<std::string> instance_name(std::string_view identifier, const std::string& folder);

// The lock file inside a data folder, held by the one run that may change the folder's files.
// It guards the folder where the session cannot: no session bus, or a run in another session.
class FolderLock {
 public:
  // Takes the lock of `folder`; while another process holds it, tries again until `wait` has
  // passed (a run that is closing still writes its files). Fails with a text naming the folder.
  static Result<std::unique_ptr<FolderLock>> take(const std::string& folder, std::chrono::milliseconds wait);
  ~FolderLock();  // releases it
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// This run's hold on its data folder.
class InstanceClaim {
 public:
  virtual ~InstanceClaim() = default;
  // From now on later starts are not handed to this run (its window has gone); the folder's
  // lock stays until the claim goes, after the last file has been written.
  virtual void stop_taking_starts() = 0;
};

// Claims `folder` (created when missing) for this process. When another run on it in this
// desktop session is found, that run is asked to bring its window to the front and the answer
// is none: this start has nothing more to do. Otherwise this run owns the folder and presents
// its windows whenever a later start on the folder hands over to it (from GTK's loop). Before
// GTK starts, which takes the launcher's startup id out of the environment.
Result<std::unique_ptr<InstanceClaim>> claim_data_folder(std::string_view identifier, const std::string& folder);

}  // namespace qb::platform
