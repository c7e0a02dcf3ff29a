#pragma once
// The platform's window, web view and event loop, behind one narrow interface.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "platform/call_body.hpp"
#include "platform/shared_bytes.hpp"

namespace qb::platform {

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // absolute URL the web view loads
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys_enabled = false;
  bool devtools = false;
  const unsigned char* icon_rgba = nullptr;  // width*height*4 bytes, rows top-down
  int icon_width = 0;
  int icon_height = 0;
  // Injected into the top frame before page scripts, in documents of the app's origin only.
  std::vector<std::string> user_scripts;
  // The same, in the script world of the message channel, which page scripts cannot reach.
  std::vector<std::string> channel_scripts;
};

struct SchemeRequest {
  std::string uri;
  std::string method;
  std::map<std::string, std::string> headers;  // lower-case names
  BodyReader body;                             // null when the request has none
  std::string window_label;
  std::string committed_uri;  // the address of the document the view last committed
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  SharedBytes body;
};

using SchemeResponder = std::function<void(SchemeResponse)>;  // call on the main thread, once
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// A message of the channel: the posted object as JSON text without its `body` member, which is read
// (as text) only when asked.
struct ScriptMessage {
  std::string head_json;
  BodyReader body;
  std::string window_label;
  std::string committed_uri;
};
using MessageResponder = std::function<void(std::string json_reply)>;  // main thread, once
using MessageHandler = std::function<void(ScriptMessage, MessageResponder)>;

// A call through the web-process side channel; its body is read out of the message (or its memfd)
// only when asked.
struct SideRequest {
  std::string frame_origin;  // origin of the calling document, as the extension saw it commit
  std::string command;       // every byte the page gave, NUL included
  std::string headers_json;  // the call's headers as one JSON object
  BodyReader body;
  std::string window_label;
  std::string committed_uri;  // the address of the document the view last committed
};
struct SideReply {
  bool ok = true;
  std::string content_type;
  SharedBytes body;
};
using SideResponder = std::function<void(const SideReply&)>;  // main thread, at most once
// A message of another shape arrives as an error; a memfd unsealed or of another size is the body
// reader's failure. Nothing is mapped before the body is read.
using SideHandler = std::function<void(Result<SideRequest>, SideResponder)>;
// The object the side transport defines in the app's documents (where the platform has one): its
// `invoke(command, headersJson, body)` sends one call and answers [ok, content type, bytes].
inline constexpr std::string_view kSideObjectName = "__QUILLBRACE_SIDE__";

struct AppOptions {
  std::string application_name;  // also the automation browser name
  // The app's own origin: the view's main frame never leaves it, and the user scripts go only into
  // its documents.
  std::string page_origin;
  // Whether the main frame may go to an address; every other navigation is refused.
  std::function<bool(std::string_view target)> may_navigate;
  std::string website_data_dir;  // local storage and caches of the web view
  bool automation = false;       // allow a WebDriver session to drive the window
  // Load the web-process extension of the side channel (from beside the executable).
  bool web_extension = false;
  // Test hosts only: the IPC scheme fails every request outright (exercises the fallback).
  bool fail_scheme_named = false;
  std::string failing_scheme;
  // Test hosts only: the first this many times the page has loaded, its web process is ended.
  int end_web_process_after_load = 0;
  // One run per data folder: a start on the folder of a running one hands over to it.
  std::string identifier;
  std::string data_folder;
};

class WebViewApp {
 public:
  // None when another run on the same data folder has been asked to come to the front instead.
  static Result<std::unique_ptr<WebViewApp>> create(const AppOptions& options);
  virtual ~WebViewApp() = default;

  // Schemes are registered secure and CORS-enabled before any window exists.
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  virtual void set_message_handler(const std::string& name, MessageHandler handler) = 0;
  // Calls from the web-process extension; only when the extension folder was given.
  virtual void set_side_handler(SideHandler handler) = 0;
  virtual Result<void> create_window(const WindowOptions& options) = 0;
  // Runs the loop; `on_ready` at its first iteration. Returns when the last window closed, or
  // at once with the failure of `on_ready`.
  virtual Result<void> run(std::function<Result<void>()> on_ready) = 0;
  virtual void post_to_main(std::function<void()> task) = 0;
  virtual void evaluate_script(const std::string& label, const std::string& script) = 0;
  virtual void* native_window(const std::string& label) const = 0;  // GtkWindow*
};

// Posts a closure to the default main context from any thread.
void post_to_main_loop(std::function<void()> task);

}  // namespace qb::platform
