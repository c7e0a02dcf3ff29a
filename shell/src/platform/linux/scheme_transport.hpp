#pragma once
// The WebKit end of a custom scheme: each request to the handler, its answer back to the view.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/web_windows.hpp"
#include "platform/webview_app.hpp"

namespace qb::platform {

// Registered secure and CORS-enabled. `fail_outright` (test hosts only) fails every request
// before the handler sees it.
void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler, bool fail_outright,
                     const WebWindows& windows);

}  // namespace qb::platform
