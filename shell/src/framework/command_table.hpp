#pragma once
// A service's commands by name: the one way a service says which calls it takes.

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "framework/invoke.hpp"

namespace qb::framework {

template <typename Self>
class CommandTable {
 public:
  // Answers the call through its responder, now or later; or fails before it has started, and the
  // table answers that failure.
  using Command = std::function<Result<void>(Self&, InvokeCall&)>;

  CommandTable(std::initializer_list<std::pair<std::string_view, Command>> commands) {
    for (const auto& [name, command] : commands) commands_.emplace(std::string(name), command);
  }

  // False, with the responder untouched, when there is no command of the call's name.
  bool run(Self& self, InvokeCall& call) const {
    auto found = commands_.find(call.request.name);
    if (found == commands_.end()) return false;
    auto started = found->second(self, call);
    if (!started) call.responder->fail(std::move(started).take_error());
    return true;
  }

  // A command that answers at once with what the member function gives.
  template <typename R>
  static Command answer(R (Self::*command)(const InvokeRequest&)) {
    return [command](Self& self, InvokeCall& call) -> Result<void> {
      call.responder->answer((self.*command)(call.request));
      return {};
    };
  }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace qb::framework
