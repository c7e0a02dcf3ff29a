#pragma once
#include <string>
#include <string_view>

namespace qb::framework {

// The script injected into the top frame of every page before the page's own scripts.
std::string render_bridge_script(std::string_view invoke_key, std::string_view os_name,
                                 std::string_view channel_command);

// Names the bridge and the dispatcher agree on.
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcBase = "ipc://localhost/";
inline constexpr std::string_view kHeaderInvokeKey = "x-qb-invoke-key";
inline constexpr std::string_view kHeaderCallback = "x-qb-callback";
inline constexpr std::string_view kHeaderError = "x-qb-error";
inline constexpr std::string_view kHeaderStatus = "X-QB-Status";
inline constexpr std::string_view kMessageHandlerName = "quillbrace";
// The object the web-process extension defines for the bridge (where the platform has one).
inline constexpr std::string_view kSideObjectName = "__QUILLBRACE_SIDE__";

}  // namespace qb::framework
