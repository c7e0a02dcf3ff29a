#pragma once
// A native service: a named group of commands the page calls as "plugin:<name>|<command>".

#include <memory>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"
#include "base/result.hpp"

namespace qb::framework {

class AppHandle;

class Service {
 public:
  virtual ~Service() = default;

  virtual std::string_view name() const = 0;
  // Script injected into every page of the window before the page's own scripts (may be empty).
  virtual std::string page_script() const { return {}; }
  // Runs while the application is built, in registration order.
  virtual Result<void> setup(AppHandle& app) {
    (void)app;
    return {};
  }
  // Handles one call. Answers false, without touching the responder, when the service has no
  // command of that name; otherwise it answers through the call's responder, now or later.
  virtual bool handle(InvokeCall& call) = 0;
  // The framework's exit event, after the last window closed.
  virtual void on_exit() {}
};

using ServicePtr = std::shared_ptr<Service>;

}  // namespace qb::framework
