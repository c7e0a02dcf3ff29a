#include "services/shell_service.hpp"

#include "framework/app_handle.hpp"
#include "framework/args.hpp"
#include "framework/command_table.hpp"
#include "platform/open_default.hpp"
#include "services/open_target.hpp"

namespace qb::services {

namespace {

using framework::InvokeCall;

// A click on or inside a link with target "_blank" and a web, mail or phone address goes to the
// system's handler instead of a new web view. Only the nearest enclosing link counts.
constexpr const char* kPageScript = R"js((function () {
  function onClick(event) {
    var start = event.target;
    if (!start || typeof start.closest !== "function") return;
    var link = start.closest("a");
    if (!link || typeof link.href !== "string" || link.target !== "_blank") return;
    var address = link.href;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(address)) return;
    event.preventDefault();
    var bridge = window.__QUILLBRACE_IPC__;
    if (bridge) bridge.invoke("plugin:shell|open", { path: address }).catch(function () {});
  }
  function install() { document.addEventListener("click", onClick); }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", install);
  else install();
})();
)js";

class ShellService : public framework::TableService<ShellService> {
 public:
  explicit ShellService(TargetOpener opener) : opener_(std::move(opener)) {}

  std::string_view name() const override { return "shell"; }
  std::string page_script() const override { return kPageScript; }

  static const framework::CommandTable<ShellService>& commands() {
    static const framework::CommandTable<ShellService> table{{"open", &ShellService::open}};
    return table;
  }

 private:
  Result<void> open(InvokeCall& call) {
    QB_TRY_ASSIGN(auto target, open_target(call));
    app_->runtime().post_to_main([opener = opener_, target = std::move(target)] { opener(target); });
    call.responder->ok(nullptr);  // the handler is not waited for
    return {};
  }

  Result<std::string> open_target(const InvokeCall& call) {
    QB_TRY_ASSIGN(auto target, framework::arg<std::string>(call.request, "path"));
    // A named program to open with is not offered; the check never looks at it either.
    QB_TRY(framework::optional_arg<std::string>(call.request, "with"));
    auto data_dir = app_->base_directory(framework::BaseDirectory::app_data);
    if (!data_dir) return make_error("the application data directory is unknown on this system");
    QB_TRY(check_open_target(target, *data_dir));
    return target;
  }

  TargetOpener opener_;
};

}  // namespace

framework::ServicePtr make_shell_service() {
  return make_shell_service([](const std::string& target) { platform::open_with_default_handler(target); });
}

framework::ServicePtr make_shell_service(TargetOpener opener) {
  return std::make_shared<ShellService>(std::move(opener));
}

}  // namespace qb::services
