#include "framework/bridge_script.hpp"

#include "framework/json.hpp"

namespace qb::framework {

namespace {
// Calls go through the web-process extension's side channel when it is there, else as POSTs to
// the IPC scheme; when a transport fails outright the bridge moves on to the next (side channel,
// scheme, the web view's message channel) for this and every later call. Failures come back as a
// normal reply with status "error" so that a failed command is never mistaken for a transport
// failure and run twice.
constexpr const char* kTemplate = R"JS((() => {
  "use strict";
  if (window.top !== window || window.__QUILLBRACE_IPC__) return;
  const KEY = @KEY@;
  const OS = @OS@;
  const CHANNEL_FETCH = @CHANNEL@;
  const IPC_BASE = "ipc://localhost/";
  // Taken before any page script runs: an object defined later by the page is never used.
  const SIDE = window.@SIDE@;
  let useSide = !!SIDE && typeof SIDE.invoke === "function";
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
    if (contentType.startsWith("application/octet-stream")) {
      const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
      return whole ? bytes.buffer : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    }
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
  async function viaSide(command, body, headers) {
    const [ok, contentType, bytes] = await SIDE.invoke(command, JSON.stringify(headers), body);
    return { status: ok ? "ok" : "error", contentType, bytes };
  }
  const transports = { side: viaSide, scheme: viaScheme, channel: viaChannel };
  async function send(command, body, headers) {
    if (useSide) {
      try {
        return await viaSide(command, body, headers);
      } catch (_failure) {
        useSide = false;
      }
    }
    if (!useChannel) {
      try {
        return await viaScheme(command, body, headers);
      } catch (_failure) {
        useChannel = true;
      }
    }
    return viaChannel(command, body, headers);
  }
  // `via` names one transport and skips the fall-back (tests and benchmarks compare them).
  async function call(via, command, args, options) {
    const { body, contentType } = encodeArgs(args);
    const headers = Object.assign({}, options && options.headers, {
      "Content-Type": contentType,
      "X-QB-Callback": String(callbackNumber()),
      "X-QB-Error": String(callbackNumber()),
      "X-QB-Invoke-Key": KEY,
    });
    if (via === "side" && !SIDE) throw "the side channel is not available";
    if (via !== undefined && !Object.hasOwn(transports, via)) throw "unknown transport " + String(via);
    const reply = via === undefined ? await send(command, body, headers) : await transports[via](command, body, headers);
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
    value: Object.freeze({
      invoke: (command, args, options) => call(undefined, command, args, options),
      invokeVia: (via, command, args, options) => call(via, command, args, options),
      listen, os: OS, channelFetch: CHANNEL_FETCH, __emit: emit,
      get transport() { return useSide ? "side" : useChannel ? "channel" : "scheme"; },
    }),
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
  replace_all(script, "@SIDE@", std::string(kSideObjectName));
  return script;
}

}  // namespace qb::framework
