#pragma once
// The three ways a call reaches the shell (the IPC scheme, the web view's message channel and the
// web-process side channel), each turned into one dispatcher call. Whichever carried it, a call is
// judged by who sent it: the origin of the calling document together with the address the view
// last committed, both of which must be the app's own. The view's current address is never used:
// it already names the target of a load still under way.

#include <string>

#include "framework/dispatcher.hpp"
#include "platform/webview_app.hpp"

namespace qb::framework {

class InvokeTransports {
 public:
  InvokeTransports(std::string page_origin, Dispatcher& dispatcher);

  void scheme(platform::SchemeRequest request, platform::SchemeResponder respond);
  void channel(platform::ScriptMessage message, platform::MessageResponder respond);
  void side(Result<platform::SideRequest> message, platform::SideResponder respond);

  // `caller_origin`: the request's Origin header, or the origin that the extension or the channel's
  // relay saw the calling document commit with.
  CallerOrigin judge(const std::string& caller_origin, const std::string& committed_uri) const;

 private:
  std::string page_origin_;
  Dispatcher& dispatcher_;
};

inline constexpr std::string_view kMalformedMessage = "malformed invoke message";

}  // namespace qb::framework
