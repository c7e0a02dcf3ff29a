#pragma once
// The proxies the user has set for this session: the environment variables, else the desktop's
// manual proxy setting.

#include <string>

namespace qb::platform {

struct ProxySettings {
  std::string http;      // proxy URL for http requests; empty for none
  std::string https;     // for https requests
  std::string all;       // for either, when the scheme's own is empty
  std::string no_proxy;  // comma-separated hosts and domains reached directly
};

// HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, each also in lower case (which wins over the
// upper-case form). When none of them names a proxy, the desktop's manual setting
// (org.gnome.system.proxy in mode "manual") applies; an automatic (PAC) setting is not read.
ProxySettings system_proxy_settings();

}  // namespace qb::platform
