/*
 * Offers the page a single folder chooser. A call to open is first checked to be a request for
 * exactly one folder. The picker then runs on the main loop, and its answer (a path or null)
 * completes the call later. A chosen folder is added to the path scope given at construction, when
 * there is one. The page script replaces window.alert and window.confirm with calls through the
 * page's IPC bridge: alert ignores any failure, and confirm returns the bridge's promise, which
 * rejects with "native bridge unavailable" when the bridge is missing.
 */
#include "services/dialog_service.hpp"

#include "framework/app_handle.hpp"
#include "framework/args.hpp"
#include "framework/command_table.hpp"

namespace qb::services {

namespace {

using framework::InvokeCall;

// alert returns at once; confirm answers a promise of the user's choice.
constexpr const char* kPageScript = R"js((function () {
  function text(message) { return message === undefined ? "" : String(message); }
  function call(command, message) {
    var bridge = window.__QUILLBRACE_IPC__;
    if (!bridge) return Promise.reject("native bridge unavailable");
    return bridge.invoke(command, { message: text(message) });
  }
  window.alert = function (message) {
    call("plugin:dialog|message", message).catch(function () {});
  };
  window.confirm = function (message) {
    return call("plugin:dialog|confirm", message);
  };
})();
)js";

class DialogService : public framework::TableService<DialogService> {
 public:
  DialogService(std::shared_ptr<framework::PathScope> fs_scope,
                std::shared_ptr<platform::FolderPicker> picker)
      : fs_scope_(std::move(fs_scope)), picker_(std::move(picker)) {}

  std::string_view name() const override { return "dialog"; }
  std::string page_script() const override { return kPageScript; }

  // Built once on first use, as a function-local static, and shared by every instance of the
  // service.
  static const framework::CommandTable<DialogService>& commands() {
    static const framework::CommandTable<DialogService> table{{"open", &DialogService::open}};
    return table;
  }

 private:
  // Returns as soon as the request passes and the chooser is posted, so a refusal from
  // folder_request is the only failure returned here; the page's answer comes later through the
  // captured responder.
  Result<void> open(InvokeCall& call) {
    QB_TRY_ASSIGN(auto title, folder_request(call));
    // The chooser lives on the main loop; the call completes when the user closes it.
    app_->runtime().post_to_main([this, title = std::move(title), responder = call.responder] {
      picker_->pick_folder(app_->main_window_native(), title,
                           [scope = fs_scope_, responder](std::optional<std::string> folder) {
                             // Cancelling answers null to the page, and no folder joins the scope.
                             if (!folder) return responder->ok(nullptr);
                             // With no scope given the grant is skipped, but the chosen path is
                             // still answered.
                             if (scope) scope->add_directory(*folder);
                             responder->ok(*folder);
                           });
    });
    return {};
  }

  // Only the folder chooser is offered; anything else is refused before a chooser shows.
  Result<std::string> folder_request(const InvokeCall& call) {
    QB_TRY_ASSIGN(auto options, framework::optional_arg<Json>(call.request, "options"));
    auto bad = [&](const std::string& reason) {
      return make_error(framework::invalid_args_text("options", call.request.name, reason));
    };
    // Options that are absent or null get the same reason as a false `directory`: the page must
    // ask for a folder explicitly.
    if (!options || options->is_null()) return bad("only a folder can be chosen: `directory` must be true");
    if (!options->is_object()) return bad("invalid type: expected an object");
    // For example {"directory": true} passes with an empty title, while {"directory": "yes"} or {}
    // is refused.
    auto directory = options->find("directory");
    if (directory == options->end() || !directory->is_boolean() || !directory->get<bool>())
      return bad("only a folder can be chosen: `directory` must be true");
    // A `multiple` that is absent, false or not a boolean passes; only true is refused.
    if (auto multiple = options->find("multiple");
        multiple != options->end() && multiple->is_boolean() && multiple->get<bool>())
      return bad("only one folder can be chosen: `multiple` must be false");
    std::string title;
    // A null `title` counts as absent and gives the empty title; a number or an object is refused.
    if (auto found = options->find("title"); found != options->end() && !found->is_null()) {
      if (!found->is_string()) return bad("`title` must be a string");
      title = found->get<std::string>();
    }
    return title;
  }

  std::shared_ptr<framework::PathScope> fs_scope_;
  std::shared_ptr<platform::FolderPicker> picker_;
};

}  // namespace

// Uses the system's folder picker; the two-argument form takes any picker in its place.
framework::ServicePtr make_dialog_service(std::shared_ptr<framework::PathScope> fs_scope) {
  return make_dialog_service(std::move(fs_scope), platform::make_system_folder_picker());
}

framework::ServicePtr make_dialog_service(std::shared_ptr<framework::PathScope> fs_scope,
                                          std::shared_ptr<platform::FolderPicker> picker) {
  return std::make_shared<DialogService>(std::move(fs_scope), std::move(picker));
}

}  // namespace qb::services
