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

}  // namespace qb::platform
