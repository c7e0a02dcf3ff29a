#pragma once
#include <string>
#include <string_view>

namespace qb::framework {

// The script injected into the top frame of the app's own documents before the page's scripts.
std::string render_bridge_script(std::string_view invoke_key, std::string_view os_name,
                                 std::string_view channel_command);
// The message channel's relay, injected into the channel's own script world of the same documents.
std::string render_channel_relay_script();

// The scheme that serves the page, and the page's own origin.
inline constexpr std::string_view kAssetScheme = "quillbrace";
inline constexpr std::string_view kPageOrigin = "quillbrace://localhost";

// Names the bridge and the dispatcher agree on.
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcBase = "ipc://localhost/";
inline constexpr std::string_view kHeaderInvokeKey = "x-qb-invoke-key";
inline constexpr std::string_view kHeaderCallback = "x-qb-callback";
inline constexpr std::string_view kHeaderError = "x-qb-error";
inline constexpr std::string_view kHeaderStatus = "X-QB-Status";
inline constexpr std::string_view kMessageHandlerName = "quillbrace";

}  // namespace qb::framework
