#pragma once
// The application manager: owns the context, the services, the dispatcher and the platform's
// window and loop, and is what services see as their AppHandle.

#include <memory>
#include <string>

#include "app/context/app_context.hpp"
#include "framework/app_handle.hpp"
#include "framework/dispatcher.hpp"
#include "framework/service_registry.hpp"
#include "framework/transports.hpp"
#include "platform/webview_app.hpp"

namespace qb::app {

struct RunFlags {
  bool automation = false;       // test host: WebDriver may drive the window
  bool fail_ipc_scheme = false;  // test host: force the message-channel fallback
  bool web_extension = true;     // false (test host): no side channel, the bridge uses the scheme
  int end_web_process = 0;       // test host: end the page's web process after this many loads
};

class Application final : public framework::AppHandle {
 public:
  // None when the data folder's running copy has been brought to the front instead.
  static Result<std::unique_ptr<Application>> build(context::AppContext context, framework::ServiceRegistry services,
                                                    std::string invoke_key, std::string bridge_script,
                                                    const RunFlags& flags);
  ~Application() override;

  // Enters the event loop; when the last window has closed, delivers the exit event to every
  // service and returns. Fails, with no exit event, when the windows cannot be made.
  Result<void> run();

  framework::ResourceTable& resources() override { return resources_; }
  framework::AsyncRuntime& runtime() override { return *runtime_; }
  const framework::RuntimeAuthority& authority() const override { return *context_.authority; }
  const std::string& identifier() const override { return context_.config.identifier; }
  const std::string& page_origin() const override { return page_origin_; }
  std::string user_agent_product() const override;
  std::optional<std::string> base_directory(framework::BaseDirectory which) const override;
  void emit(std::string_view event, Json payload) override;
  void* main_window_native() const override;

 private:
  Application(context::AppContext context, framework::ServiceRegistry services, std::string invoke_key,
              std::string bridge_script);
  Result<void> create_main_window();
  void handle_asset(platform::SchemeRequest request, platform::SchemeResponder respond) const;

  context::AppContext context_;
  framework::ServiceRegistry services_;
  std::string invoke_key_;
  std::string bridge_script_;
  std::string page_origin_{framework::kPageOrigin};
  framework::ResourceTable resources_;
  std::unique_ptr<platform::WebViewApp> platform_;
  std::unique_ptr<framework::AsyncRuntime> runtime_;
  std::unique_ptr<framework::Dispatcher> dispatcher_;
  std::unique_ptr<framework::InvokeTransports> transports_;
};

}  // namespace qb::app
