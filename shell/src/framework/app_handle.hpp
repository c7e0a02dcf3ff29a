#pragma once
// What a service can reach of the running application.

#include <optional>
#include <string>
#include <string_view>

#include "framework/async_runtime.hpp"
#include "framework/authority.hpp"
#include "framework/json.hpp"
#include "framework/resource_table.hpp"
#include "platform/known_folders.hpp"

namespace qb::framework {

using platform::BaseDirectory;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual ResourceTable& resources() = 0;
  virtual AsyncRuntime& runtime() = 0;
  virtual const RuntimeAuthority& authority() const = 0;
  virtual const std::string& identifier() const = 0;
  // The page's own origin, e.g. "quillbrace://localhost".
  virtual const std::string& page_origin() const = 0;
  virtual std::string user_agent_product() const = 0;  // "<name>/<version>" of the HTTP service's UA
  // Absolute path without trailing separator, or none when the system cannot name it.
  virtual std::optional<std::string> base_directory(BaseDirectory which) const = 0;
  // Sends a framework event to the page's listeners; callable from any thread.
  virtual void emit(std::string_view event, Json payload) = 0;
  // The native window of `main` for dialogs to be owned by (platform pointer), may be null.
  virtual void* main_window_native() const = 0;
};

}  // namespace qb::framework
