#pragma once
// Which document a web view shows, as opposed to the one it is loading. The view's current
// address already names the target of a load still under way (a redirect back to the app's
// origin, say), so calls are judged by the address of the last load that committed.

#include <string>
#include <string_view>

namespace qb::platform {

class CommittedAddress {
 public:
  enum class Event { started, redirected, committed, finished, process_ended };

  // `uri` is the view's address when the event happened.
  void on(Event event, std::string_view uri);
  // Empty before the first commit and after the page's web process ended.
  const std::string& address() const { return address_; }

 private:
  std::string address_;
};

// Scheme, host and port of an absolute URL ("quillbrace://localhost"); a blob URL has the origin
// of the URL inside it. Empty for anything that has none of its own (about:, data:, bad text).
std::string origin_of(std::string_view address);

// Whether the view may go to `target` while `page_origin` is the app's: to the app's own documents,
// and to about:blank and about:srcdoc, the empty documents a frame starts with (they inherit their
// creator's origin, or an opaque one, and never get the bridge).
bool navigation_allowed(std::string_view target, std::string_view page_origin);

}  // namespace qb::platform
