/*
 * Fills the placeholders of the two scripts injected into the app's documents. The page bridge is
 * one of them: it sends each call with the invoke key and two random 32-bit numbers as
 * x-qb-callback and x-qb-error. It decodes a reply by its content type: octet-stream becomes an
 * ArrayBuffer, JSON is parsed (empty text becomes null), and anything else stays text. A status
 * other than "ok" is thrown. The relay is the other script. The two meet through one window
 * message that carries the greeting and a MessagePort. Each relayed call and its reply or failure
 * share one numeric id.
 */
#include "framework/bridge_script.hpp"

#include "framework/json.hpp"
#include "platform/webview_app.hpp"

namespace qb::framework {

namespace {
// Calls go through the web-process extension's side channel when it is there, else as POSTs to
// the IPC scheme; when a transport fails outright the bridge moves on to the next (side channel,
// scheme, the web view's message channel) for this and every later call. Failures come back as a
// normal reply with status "error" so that a failed command is never mistaken for a transport
// failure and run twice.
constexpr const char* kTemplate = R"JS((() => {
  "use strict";
  // Only the app's own documents get the bridge (the shell injects it into no other either).
  if (window.top !== window || window.origin !== @ORIGIN@ || window.__QUILLBRACE_IPC__) return;
  const KEY = @KEY@;
  const OS = @OS@;
  const CHANNEL_FETCH = @CHANNEL@;
  const IPC_BASE = "ipc://localhost/";
  const RELAY = @RELAY@;
  // Taken before any page script runs, and called through `apply` only; every object that holds
  // the key has no prototype, so no getter, setter or toJSON the page puts on Object.prototype
  // (which fetch, JSON.stringify and postMessage consult) ever sees it.
  const SIDE = window.@SIDE@;
  const sideInvoke = SIDE ? SIDE.invoke : undefined;
  const stringify = JSON.stringify, parseJson = JSON.parse, keys = Object.keys, hasOwn = Object.hasOwn;
  const fetchRequest = window.fetch, postToWindow = window.postMessage, postToPort = MessagePort.prototype.postMessage;
  const randomFill = crypto.getRandomValues, Channel = MessageChannel, Decoder = TextDecoder;
  const encodeBase64 = btoa, decodeBase64 = atob, charsOf = String.fromCharCode, apply = Reflect.apply;
  const encodeName = encodeURIComponent;
  let useSide = typeof sideInvoke === "function";
  let useChannel = false;
  const listeners = new Map();

  function callbackNumber() {
    const words = new Uint32Array(1);
    apply(randomFill, crypto, [words]);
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
    const text = stringify(args === undefined ? {} : args, (_key, value) =>
      isBytes(value) ? Array.from(asUint8(value)) : value);
    return { body: text, contentType: "application/json" };
  }
  // The call's own headers in the one form every transport carries alike: names in lower case,
  // values as text without blanks at either end; a name or value that a request header cannot
  // hold is refused here, before any transport sees it.
  const NAME = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;
  function callHeaders(given) {
    const out = { __proto__: null };
    if (given === undefined || given === null) return out;
    for (const name of keys(given)) {
      if (!NAME.test(name)) throw "invalid header name `" + name + "`";
      const value = String(given[name]).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, "");
      if (!/^[\t\x20-\x7e]*$/.test(value)) throw "invalid header value for `" + name.toLowerCase() + "`";
      out[name.toLowerCase()] = value;
    }
    return out;
  }
  function decodeReply(contentType, bytes) {
    if (contentType.startsWith("application/octet-stream")) {
      const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
      return whole ? bytes.buffer : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    }
    const text = new Decoder().decode(bytes);
    if (contentType.startsWith("application/json")) return text.length ? parseJson(text) : null;
    return text;
  }
  function toBase64(bytes) {
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += apply(charsOf, null, bytes.subarray(i, i + 0x8000));
    return encodeBase64(binary);
  }
  function fromBase64(text) {
    const binary = decodeBase64(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  // Each transport takes the call at once, throwing when it cannot carry these arguments, and
  // answers a promise of the reply that rejects when the call failed outright.
  function viaScheme(command, body, headers) {
    const address = IPC_BASE + encodeName(command);
    return schemeReply(apply(fetchRequest, window, [address, { __proto__: null, method: "POST", body, headers }]));
  }
  async function schemeReply(request) {
    const response = await request;
    const bytes = new Uint8Array(await response.arrayBuffer());
    return { status: response.headers.get("X-QB-Status") || "error",
             contentType: response.headers.get("Content-Type") || "", bytes };
  }
  // The message channel is reachable only from the relay in a script world of its own, which names
  // this document's origin with each message; the bridge talks to it over a port of its own.
  let relay = null, relayCalls = 0;
  const relayWaiting = new Map();
  function relayPort() {
    if (relay) return relay;
    const channel = new Channel();
    relay = channel.port1;
    relay.onmessage = ({ data }) => {
      const waiting = relayWaiting.get(data.id);
      if (!waiting) return;
      relayWaiting.delete(data.id);
      if (hasOwn(data, "failure")) waiting.reject(data.failure);
      else waiting.resolve(data.reply);
    };
    apply(postToWindow, window, [RELAY, "*", [channel.port2]]);
    return relay;
  }
  function viaChannel(command, body, headers) {
    const message = { __proto__: null, command, headers,
      body: typeof body === "string" ? body : toBase64(body),
      bodyEncoding: typeof body === "string" ? "text" : "base64" };
    const id = ++relayCalls;
    apply(postToPort, relayPort(), [{ __proto__: null, id, message }]);
    return channelReply(new Promise((resolve, reject) => relayWaiting.set(id, { resolve, reject })));
  }
  async function channelReply(waiting) {
    const reply = await waiting;
    return { status: reply.status, contentType: reply.contentType, bytes: fromBase64(reply.body) };
  }
  function viaSide(command, body, headers) {
    return sideReply(apply(sideInvoke, SIDE, [command, stringify(headers), body]));
  }
  async function sideReply(invoked) {
    const [ok, contentType, bytes] = await invoked;
    return { status: ok ? "ok" : "error", contentType, bytes };
  }
  const transports = { side: viaSide, scheme: viaScheme, channel: viaChannel };
  // A call moves on to the next transport when one fails it. Only a transport whose request failed
  // outright is left for later calls too; one that could not take these arguments stays.
  async function send(command, body, headers) {
    let reply = null;
    if (useSide) {
      try { reply = viaSide(command, body, headers); } catch (_refused) {}
      if (reply) {
        try { return await reply; } catch (_failure) { useSide = false; }
      }
    }
    if (!useChannel) {
      reply = null;
      try { reply = viaScheme(command, body, headers); } catch (_refused) {}
      if (reply) {
        try { return await reply; } catch (_failure) { useChannel = true; }
      }
    }
    return viaChannel(command, body, headers);
  }
  // `via` names one transport and skips the fall-back (tests and benchmarks compare them).
  async function call(via, command, args, options) {
    const { body, contentType } = encodeArgs(args);
    const headers = callHeaders(options && options.headers);
    headers["content-type"] = contentType;
    headers["x-qb-callback"] = String(callbackNumber());
    headers["x-qb-error"] = String(callbackNumber());
    headers["x-qb-invoke-key"] = KEY;
    if (via === "side" && !SIDE) throw "the side channel is not available";
    if (via !== undefined && !hasOwn(transports, via)) throw "unknown transport " + String(via);
    const reply = via === undefined ? await send(command, body, headers) : await transports[via](command, body, headers);
    const value = decodeReply(reply.contentType, reply.bytes);
    if (reply.status === "ok") return value;
    throw typeof value === "string" ? value : stringify(value);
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

// Runs in the message channel's own script world of the top frame, where no page script reaches:
// it takes the bridge's port and hands each call to the channel together with the origin of the
// document it runs in.
constexpr const char* kRelayTemplate = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@HANDLER@];
  if (!channel) return;
  const origin = window.origin;
  // Heard first (added before any page script, capturing) and kept from every other listener, so
  // no page script takes the bridge's port and reads the calls sent on it.
  window.addEventListener("message", (event) => {
    if (event.source !== window || event.data !== @RELAY@ || event.ports.length !== 1) return;
    event.stopImmediatePropagation();
    const port = event.ports[0];
    port.onmessage = ({ data }) => {
      if (!data || typeof data.message !== "object" || data.message === null) return;
      const message = Object.assign({}, data.message, { origin });
      channel.postMessage(message).then((reply) => port.postMessage({ id: data.id, reply }),
                                        (failure) => port.postMessage({ id: data.id, failure: String(failure) }));
    };
  }, true);
})();)JS";

// The bridge posts this text with its port, and the relay ignores any message whose data differs.
// Both scripts therefore have to receive this same value. If they do not, the relay never takes
// the port and every call sent over the message channel waits without an answer.
constexpr std::string_view kRelayGreeting = "quillbrace:channel-relay";

// Replaces every occurrence. The search resumes just past each inserted text, so a placeholder
// that appears inside a replacement is not expanded again.
void replace_all(std::string& text, std::string_view what, const std::string& with) {
  // Example: for "@KEY@" found at 10 and replaced by a 7-character literal, the next search starts
  // at 17.
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
    text.replace(pos, what.size(), with);
}
}  // namespace

// The rendered script defines window.__QUILLBRACE_IPC__ as a frozen, non-writable,
// non-configurable object holding invoke, invokeVia, listen, os, channelFetch, __emit and a
// transport getter. It returns at once when that property already exists, so a second injection
// into the same document leaves the first bridge in place.
std::string render_bridge_script(std::string_view invoke_key, std::string_view os_name,
                                 std::string_view channel_command) {
  // Each render starts from a fresh copy of the template, so scripts rendered with different keys
  // share no text.
  std::string script = kTemplate;
  // Dumping a JSON string gives a quoted literal with escapes, so quotes or backslashes in the key
  // cannot end the script's string early; the key lands as const KEY = "...".
  replace_all(script, "@KEY@", Json(std::string(invoke_key)).dump());
  replace_all(script, "@OS@", Json(std::string(os_name)).dump());
  // The page reads this back as channelFetch. Listeners registered through listen are called
  // through __emit, each inside its own try, so one throwing handler does not stop the rest.
  replace_all(script, "@CHANNEL@", Json(std::string(channel_command)).dump());
  // The only value inserted without quotes. It becomes the property access window.<name>, so it
  // has to be a plain identifier. The bridge reads the side object and its invoke function once,
  // at injection, and the side channel counts as present only when that invoke is a function.
  replace_all(script, "@SIDE@", std::string(platform::kSideObjectName));
  // The bridge compares window.origin with this literal and installs nothing in a document of
  // another origin or in a subframe.
  replace_all(script, "@ORIGIN@", Json(std::string(kPageOrigin)).dump());
  // The bridge posts this greeting to its own window with "*" as target origin. The relay's
  // capturing listener stops the event's propagation once it has taken the port.
  replace_all(script, "@RELAY@", Json(std::string(kRelayGreeting)).dump());
  return script;
}

// The relay runs only in the top frame. It looks up the handler under kMessageHandlerName in
// window.webkit.messageHandlers and installs nothing when that handler is absent. In that case the
// bridge's message-channel calls stay unanswered.
std::string render_channel_relay_script() {
  std::string script = kRelayTemplate;
  // Inserted as a JSON literal, so the lookup reads handlers["..."]. Each message forwarded
  // through this handler is the call's fields with the relay's own window.origin added. Any
  // failure comes back to the bridge converted to a string.
  replace_all(script, "@HANDLER@", Json(std::string(kMessageHandlerName)).dump());
  replace_all(script, "@RELAY@", Json(std::string(kRelayGreeting)).dump());
  return script;
}

}  // namespace qb::framework
