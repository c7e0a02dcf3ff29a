// The application's compiled-in configuration: identity, the one window, the security policy,
// the front end's location and the packaging icons. Paths are relative to shell/.
#include "context/config.hpp"

namespace qb::context {

const ConfigValues& config_values() {
  static const ConfigValues values{
      .product_name = "quillBrace",
      .version = "0.1.0",
      .identifier = "com.quillbrace.desktop",
      .package_name = "quillbrace-desktop",
      .window_label = "main",
      .window_url = "index.html",
      .window_width = 1280,
      .window_height = 800,
      .dev_url = "http://localhost:1420/",
      .frontend_dist = "../dist",
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                "icons/icon.ico"},
  };
  return values;
}

std::string content_security_policy() {
  return "default-src 'self' ipc: asset:; "
         "connect-src 'self' ipc: " QB_DEV_SERVER_ORIGIN " " QB_DEFAULT_API_ORIGIN "; "
         "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
         "font-src 'self' https://fonts.gstatic.com; "
         "img-src 'self' data: blob:";
}

}  // namespace qb::context
