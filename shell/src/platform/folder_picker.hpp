#pragma once
// The system's folder chooser.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qb::platform {

class FolderPicker {
 public:
  // The chosen folder's absolute path, or none when the user cancelled.
  using Done = std::function<void(std::optional<std::string> folder)>;
  virtual ~FolderPicker() = default;

  // Main loop only. Shows the chooser, owned by `parent` (the platform's window, may be null),
  // and returns at once; `done` runs once, on the main loop, when the user closes it.
  virtual void pick_folder(void* parent, const std::string& title, Done done) = 0;
};

std::shared_ptr<FolderPicker> make_system_folder_picker();

}  // namespace qb::platform
