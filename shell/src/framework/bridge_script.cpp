#include "framework/bridge_script.hpp"

#include "framework/json.hpp"

namespace qb::framework {

namespace {
// Calls go as POSTs to the IPC scheme; when that request fails outright the bridge switches,
// for this and every later call, to the web view's message channel. Failures come back as a
// normal reply with status "error" so that a failed command is never mistaken for a transport
// failure and run twice.
constexpr const char* kTemplate = R"JS((() => {
  "use strict";
  if (window.top !== window || window.__QUILLBRACE_IPC__) return;
  const KEY = @KEY@;
  const OS = @OS@;
  const CHANNEL_FETCH = @CHANNEL@;
  const IPC_BASE = "ipc://localhost/";
  let useChannel = false;
  const listeners = new Map();

  function callbackNumber() {
    const words = new Uint32Array(1);
    crypto.getRandomValues(words);
    return words[0];
  }
  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }
  function asUint8(value) {
    return value instanceof ArrayBuffer ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }
  function encodeArgs(args) {
    if (isBytes(args)) return { body: asUint8(args), contentType: "application/octet-stream" };
    const text = JSON.stringify(args === undefined ? {} : args, (_key, value) =>
      isBytes(value) ? Array.from(asUint8(value)) : value);
    return { body: text, contentType: "application/json" };
  }
  function decodeReply(contentType, bytes) {
    if (contentType.startsWith("application/octet-stream")) return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const text = new TextDecoder().decode(bytes);
    if (contentType.startsWith("application/json")) return text.length ? JSON.parse(text) : null;
    return text;
  }
  function toBase64(bytes) {
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }
  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  async function viaScheme(command, body, headers) {
    const response = await fetch(IPC_BASE + encodeURIComponent(command), { method: "POST", body, headers });
    const bytes = new Uint8Array(await response.arrayBuffer());
    return { status: response.headers.get("X-QB-Status") || "error",
             contentType: response.headers.get("Content-Type") || "", bytes };
  }
  async function viaChannel(command, body, headers) {
    const message = { command, headers,
      body: typeof body === "string" ? body : toBase64(body),
      bodyEncoding: typeof body === "string" ? "text" : "base64" };
    const reply = await window.webkit.messageHandlers.quillbrace.postMessage(message);
    return { status: reply.status, contentType: reply.contentType, bytes: fromBase64(reply.body) };
  }
  async function invoke(command, args, options) {
    const { body, contentType } = encodeArgs(args);
    const headers = Object.assign({}, options && options.headers, {
      "Content-Type": contentType,
      "X-QB-Callback": String(callbackNumber()),
      "X-QB-Error": String(callbackNumber()),
      "X-QB-Invoke-Key": KEY,
    });
    let reply;
    if (!useChannel) {
      try {
        reply = await viaScheme(command, body, headers);
      } catch (_failure) {
        useChannel = true;
      }
    }
    if (useChannel) reply = await viaChannel(command, body, headers);
    const value = decodeReply(reply.contentType, reply.bytes);
    if (reply.status === "ok") return value;
    throw typeof value === "string" ? value : JSON.stringify(value);
  }
  function emit(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers)) {
      try { handler({ event, payload }); } catch (failure) { console.error(failure); }
    }
  }
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => { const set = listeners.get(event); if (set) set.delete(handler); };
  }
  Object.defineProperty(window, "__QUILLBRACE_IPC__", {
    value: Object.freeze({ invoke, listen, os: OS, channelFetch: CHANNEL_FETCH, __emit: emit,
                           get transport() { return useChannel ? "channel" : "scheme"; } }),
    writable: false, configurable: false,
  });
})();)JS";

void replace_all(std::string& text, std::string_view what, const std::string& with) {
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
    text.replace(pos, what.size(), with);
}
}  // namespace

std::string render_bridge_script(std::string_view invoke_key, std::string_view os_name,
                                 std::string_view channel_command) {
  std::string script = kTemplate;
  replace_all(script, "@KEY@", Json(std::string(invoke_key)).dump());
  replace_all(script, "@OS@", Json(std::string(os_name)).dump());
  replace_all(script, "@CHANNEL@", Json(std::string(channel_command)).dump());
  return script;
}

}  // namespace qb::framework
