/*
 * Turns the compiled-in ConfigValues into an AppContext: app config with one window titled with
 * the product name, the content security policy, the parsed development URL, icons, a copy of the
 * embedded assets, package info from the parsed version, the runtime authority and the default
 * window icon. An invalid development URL or version throws ContextError. context_creation_closure
 * catches any std::exception, logs it and delivers nullopt, so its callback receives either a
 * context or nothing.
 */
#include "app/context/app_context.hpp"

#include <iostream>

#include "app/context/catalogue.hpp"
#include "app/context/default_icon.hpp"
#include "app/context/permission_set.hpp"

namespace qb::context {

AppContext create_app_context(const framework::EmbeddedAssets& assets,
                              framework::DirectoryResolver directories) {
  const ConfigValues& values = config_values();
  AppConfig config;
  config.product_name = values.product_name;
  config.version = values.version;
  config.identifier = values.identifier;

  WindowConfig window;
  window.label = values.window_label;
  window.url = values.window_url;
  window.title = values.product_name;
  window.width = values.window_width;
  window.height = values.window_height;
  config.windows.push_back(std::move(window));

  config.security.csp = content_security_policy();

  auto dev_url = framework::Url::parse(values.dev_url);
  // Thrown rather than returned; context_creation_closure turns it into a nullopt delivery.
  if (!dev_url.ok()) throw ContextError("shell/src/lib: invalid development URL: " + dev_url.error());
  config.build = BuildConfig{std::move(dev_url).value(), values.frontend_dist};
  config.bundle.icons = values.icons;

  AppContext context;
  // The assets are copied into a new heap object owned by the context.
  context.assets = std::make_unique<framework::EmbeddedAssets>(assets);

  auto version = parse_semver(values.version);
  if (!version) throw ContextError(std::string("shell/src/lib: invalid package version ") + values.version);
  context.package_info = PackageInfo{values.product_name, *version, "", "", values.package_name};

  context.authority = std::make_unique<framework::RuntimeAuthority>(
      build_catalogue(), build_permission_set(), std::move(directories));

  context.config = std::move(config);
  // The built-in icon is described as 48 by 48 pixels.
  context.default_window_icon = WindowIcon{kDefaultWindowIcon, 48, 48};
  return context;
}

void context_creation_closure(const framework::EmbeddedAssets& assets,
                              framework::DirectoryResolver directories,
                              const std::function<void(std::optional<AppContext>)>& deliver) {
  // An exception thrown by deliver itself is also caught, so deliver is then called again with
  // nullopt.
  try {
    deliver(create_app_context(assets, std::move(directories)));
  } catch (const std::exception& failure) {
    std::cerr << "thread 'create-app-context' failed: " << failure.what() << std::endl;
    deliver(std::nullopt);
  }
}

}  // namespace qb::context
