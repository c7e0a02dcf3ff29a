#pragma once
// A service's commands by name: the one way a service says which calls it takes.

#include <concepts>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "framework/invoke.hpp"
#include "framework/service.hpp"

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
    call.responder->answer_failure(started);
    return true;
  }

  // A command that answers at once with the Result a member function (or any function of the
  // request) gives.
  template <typename R>
  static Command answer(R (Self::*command)(const InvokeRequest&)) {
    return [command](Self& self, InvokeCall& call) -> Result<void> {
      call.responder->answer((self.*command)(call.request));
      return {};
    };
  }
  template <std::invocable<const InvokeRequest&> F>
  static Command answer(F command) {
    return [command = std::move(command)](Self&, InvokeCall& call) -> Result<void> {
      call.responder->answer(command(call.request));
      return {};
    };
  }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// A service whose calls are the commands of its table, `static const CommandTable<Self>&
// Self::commands()`, and which keeps the application it was set up with.
template <typename Self>
class TableService : public Service {
 public:
  Result<void> setup(AppHandle& app) override {
    app_ = &app;
    return {};
  }
  bool handle(InvokeCall& call) final { return Self::commands().run(static_cast<Self&>(*this), call); }

 protected:
  AppHandle* app_ = nullptr;
};

}  // namespace qb::framework
