/*
 * Assembles the application context from literals in this file: the configuration with its one
 * main window, the package information, a copy of the embedded assets, the runtime authority and
 * the default icon. create_app_context throws ContextError when the development URL or the version
 * fails to parse. context_creation_closure turns any std::exception into a line on standard error
 * and an empty delivery.
 */
#include "context/app_context.hpp"

#include <iostream>

#include "context/catalogue.hpp"
#include "context/default_icon.hpp"
#include "context/permission_set.hpp"

namespace qb::context {

namespace {
constexpr const char* kProductName = "quillBrace";
constexpr const char* kVersion = "0.1.0";
constexpr const char* kIdentifier = "com.quillbrace.desktop";
constexpr const char* kDevUrl = "http://localhost:1420/";
}  // namespace

AppContext create_app_context(const framework::EmbeddedAssets& assets,
                              framework::DirectoryResolver directories) {
  AppConfig config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;

  WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = kProductName;
  window.width = 1280;
  window.height = 800;
  // Every other window field keeps its default from WindowConfig.
  config.windows.push_back(std::move(window));

  config.security.csp = content_security_policy();

  auto dev_url = framework::Url::parse(kDevUrl);
  if (!dev_url.ok()) throw ContextError("shell/src/lib: invalid development URL: " + dev_url.error());
  config.build = BuildConfig{std::move(dev_url).value(), "../dist"};

  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  AppContext context;
  // Copies the caller's assets into storage that the context owns.
  context.assets = std::make_unique<framework::EmbeddedAssets>(assets);

  auto version = parse_semver(kVersion);
  // The literal must be plain semantic versioning. "0.1.0" gives 0, 1 and 0, with no pre-release
  // or build part.
  if (!version) throw ContextError(std::string("shell/src/lib: invalid package version ") + kVersion);
  context.package_info = PackageInfo{kProductName, *version, "", "", "quillbrace-desktop"};

  // `directories` is moved into the authority here, so it must not be used after this line.
  context.authority = std::make_unique<framework::RuntimeAuthority>(
      build_catalogue(), build_permission_set(), std::move(directories));

  context.config = std::move(config);
  // The size given here must match the 9216-byte table: 48 × 48 pixels × 4 bytes.
  context.default_window_icon = WindowIcon{kDefaultWindowIcon, 48, 48};
  return context;
}

void context_creation_closure(const framework::EmbeddedAssets& assets,
                              framework::DirectoryResolver directories,
                              const std::function<void(std::optional<AppContext>)>& deliver) {
  try {
    deliver(create_app_context(assets, std::move(directories)));
  } catch (const std::exception& failure) {
    std::cerr << "thread 'create-app-context' failed: " << failure.what() << std::endl;
    // Catching std::exception also covers failures thrown by the catalogue, permission set and
    // authority builders, not only ContextError.
    deliver(std::nullopt);
  }
}

}  // namespace qb::context
