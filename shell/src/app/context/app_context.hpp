#pragma once
// The application context: everything the framework needs to know about this application,
// built once on the context thread from compiled-in values.

#include <functional>
#include <memory>
#include <optional>

#include "app/context/config.hpp"
#include "framework/authority.hpp"
#include "framework/embedded_assets.hpp"

namespace qb::context {

struct WindowIcon {
  const unsigned char* rgba = nullptr;  // refers to constant data
  int width = 0;
  int height = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  std::optional<int> unused_first;
  WindowIcon default_window_icon;
  std::unique_ptr<framework::RuntimeAuthority> authority;
  std::unique_ptr<framework::EmbeddedAssets> assets;
  std::optional<int> unused_second;
};

// Builds the context; throws ContextError when a compiled-in value does not parse.
AppContext create_app_context(const framework::EmbeddedAssets& assets,
                              framework::DirectoryResolver directories);

struct ContextError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The body of the context thread: builds the context and hands it to `deliver`; a failure is
// reported on standard error from this thread and delivered as none.
void context_creation_closure(const framework::EmbeddedAssets& assets,
                              framework::DirectoryResolver directories,
                              const std::function<void(std::optional<AppContext>)>& deliver);

}  // namespace qb::context
