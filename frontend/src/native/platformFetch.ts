// The page's one request function. Inside the shell every request goes through the native HTTP
// service (five commands of `plugin:http`); in an ordinary browser it is the browser's fetch.

import { encodeFormData } from "./formData";
import { invoke, isInShell } from "./invoke";

/** Options of the native client that the page's own code never sets. */
export interface NativeClientOptions {
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
  danger?: unknown;
}

export type PlatformRequestInit = RequestInit & NativeClientOptions;

interface AnswerHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const CANCELLED = "Request cancelled";
// Statuses whose answers carry no body.
const BODYLESS = new Set([101, 103, 204, 205, 304]);

function cancelled(): Error {
  return new Error(CANCELLED);
}

// The request body travels as the raw body of the call, the rest of the configuration as
// percent-encoded JSON in a request header: a body of many megabytes as a JSON list of
// numbers would cost seconds on both sides. Without a body, the whole configuration is JSON.
function sendConfig(config: Record<string, unknown>, data: Uint8Array | null): Promise<number> {
  if (data === null) return invoke<number>("plugin:http|fetch", { clientConfig: { ...config, data: null } });
  return invoke<number>("plugin:http|fetch", data, {
    headers: { clientConfig: encodeURIComponent(JSON.stringify(config)) },
  });
}

function answerHeaders(pairs: [string, string][]): Headers {
  const headers = new Headers();
  for (const [name, value] of pairs) {
    try {
      headers.append(name, value);
    } catch {
      // A value the web view cannot hold (characters beyond Latin-1) is left out rather than
      // failing the whole answer.
    }
  }
  return headers;
}

// Status, status text, URL and headers stay those of the native answer, for the answer and
// every copy made of it (a constructed Response would know neither its URL nor a 1xx status).
function fixAnswer(response: Response, head: AnswerHead, headers: Headers): Response {
  Object.defineProperties(response, {
    status: { value: head.status },
    ok: { value: head.status >= 200 && head.status <= 299 },
    statusText: { value: head.statusText },
    url: { value: head.url },
    headers: { value: headers },
  });
  const clone = response.clone.bind(response);
  Object.defineProperty(response, "clone", {
    value: () => fixAnswer(clone(), head, new Headers(headers)),
  });
  return response;
}

function bodyStream(rid: number, signal: AbortSignal | null | undefined): ReadableStream<Uint8Array> {
  let open = true;
  const release = () => {
    if (!open) return;
    open = false;
    invoke("plugin:http|fetch_cancel_body", { rid }).catch(() => {});
  };
  let onAbort: (() => void) | undefined;
  return new ReadableStream<Uint8Array>({
    start(controller) {
      if (!signal) return;
      onAbort = () => {
        if (!open) return;
        release();
        controller.error(cancelled());
      };
      signal.addEventListener("abort", onAbort, { once: true });
    },
    async pull(controller) {
      let chunk: ArrayBuffer;
      try {
        chunk = await invoke<ArrayBuffer>("plugin:http|fetch_read_body", { rid });
      } catch (error) {
        if (!open) return;  // aborted or cancelled meanwhile: already settled
        release();
        if (onAbort) signal?.removeEventListener("abort", onAbort);
        controller.error(error);
        return;
      }
      if (!open) return;
      const bytes = new Uint8Array(chunk);
      if (bytes.length === 0 || bytes[bytes.length - 1] === 1) {
        // The end: the native side has released the handle itself.
        open = false;
        if (onAbort) signal?.removeEventListener("abort", onAbort);
        controller.close();
        return;
      }
      controller.enqueue(bytes.subarray(0, bytes.length - 1));
    },
    cancel() {
      if (onAbort) signal?.removeEventListener("abort", onAbort);
      release();
    },
  });
}

function byteArrayBody(body: BodyInit | null | undefined): Uint8Array | undefined {
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  return undefined;
}

/** `fetch` through the native HTTP service. */
export async function nativeFetch(input: RequestInfo | URL, init?: PlatformRequestInit): Promise<Response> {
  const signal = init?.signal;
  if (signal?.aborted) throw cancelled();

  const { maxRedirections, connectTimeout, proxy, danger, ...callerInit } = init ?? {};
  let requestInit: RequestInit = callerInit;
  // A byte-array body is handed on as it is, and a form is encoded here (the web view cannot read
  // a form's files back out of a request, see formData.ts); the request is built without either,
  // as it would copy the bytes for nothing. Every other body is read out of the built request.
  const bytes = byteArrayBody(callerInit.body);
  const form = callerInit.body instanceof FormData ? callerInit.body : undefined;
  const bodyKeptOut = bytes !== undefined || form !== undefined;
  if (bodyKeptOut) requestInit = { ...callerInit, body: undefined };
  // Built as the web view builds any request: relative URLs, method names, implied headers.
  let request = new Request(input, requestInit);
  // With a body a GET or HEAD fails with the web view's own error.
  if (bodyKeptOut && (request.method === "GET" || request.method === "HEAD")) request = new Request(input, callerInit);
  let encoded = bytes;
  if (form) {
    const formBody = await encodeFormData(form);
    const formHeaders = new Headers(callerInit.headers);
    if (!formHeaders.has("content-type")) formHeaders.set("content-type", formBody.contentType);
    requestInit = { ...requestInit, headers: formHeaders };
    encoded = formBody.body;
  }
  const body = encoded ?? new Uint8Array(await request.arrayBuffer());

  const headers = new Headers(requestInit.headers);
  request.headers.forEach((value, name) => {
    if (!headers.has(name)) headers.set(name, value);
  });
  const pairs: [string, string][] = [];
  headers.forEach((value, name) => pairs.push([name, value]));

  const rid = await sendConfig(
    { method: request.method, url: request.url, headers: pairs, maxRedirections, connectTimeout, proxy, danger },
    body.length > 0 ? body : null,
  );

  if (signal?.aborted) {
    await invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
    throw cancelled();
  }
  const abortSend = () => {
    invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
  };
  signal?.addEventListener("abort", abortSend, { once: true });

  let head: AnswerHead;
  try {
    head = await invoke<AnswerHead>("plugin:http|fetch_send", { rid });
  } finally {
    signal?.removeEventListener("abort", abortSend);
  }

  const answer = answerHeaders(head.headers);
  let stream: ReadableStream<Uint8Array> | null = null;
  if (BODYLESS.has(head.status)) {
    // Nobody will read it: release the native body at once instead of keeping it for the run.
    invoke("plugin:http|fetch_cancel_body", { rid: head.rid }).catch(() => {});
  } else {
    stream = bodyStream(head.rid, signal);
  }
  const constructible = head.status >= 200 && head.status <= 599;
  const response = new Response(stream, {
    status: constructible ? head.status : 200,
    statusText: head.statusText,
    headers: answer,
  });
  return fixAnswer(response, head, answer);
}

/** Chosen once, when the page's script loads. */
export const platformFetch: (input: RequestInfo | URL, init?: PlatformRequestInit) => Promise<Response> =
  isInShell() ? nativeFetch : (input, init) => globalThis.fetch(input, init);
