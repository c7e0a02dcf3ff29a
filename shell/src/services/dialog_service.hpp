#pragma once
// The dialog service, "plugin:dialog|open": the folder chooser. Its page script routes the
// page's alert and confirm through the service.

#include <memory>

#include "framework/authority.hpp"
#include "framework/service.hpp"
#include "platform/folder_picker.hpp"

namespace qb::services {

// A chosen folder joins `fs_scope`, the file-system service's own scope.
framework::ServicePtr make_dialog_service(std::shared_ptr<framework::PathScope> fs_scope);
framework::ServicePtr make_dialog_service(std::shared_ptr<framework::PathScope> fs_scope,
                                          std::shared_ptr<platform::FolderPicker> picker);

}  // namespace qb::services
