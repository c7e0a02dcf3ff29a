#pragma once
// The framework's own command groups besides the services: event, window, webview, app,
// resources, image, menu, and the channel-data module. Only cheap commands are answered;
// the rest is "not found".

#include <vector>

#include "framework/service.hpp"

namespace qb::framework {

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string main_window_title;
};

// In registration order, without `path` (a service of its own).
std::vector<ServicePtr> make_core_modules(const AppInfo& info, AppHandle& app);
ServicePtr make_channel_module();

}  // namespace qb::framework
