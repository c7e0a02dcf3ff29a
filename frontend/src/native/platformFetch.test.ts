// @vitest-environment node
// The web view's Request, Response and FormData are the runtime's own here (undici), as one
// family; jsdom's FormData would not be encoded by them.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./invoke", () => ({ invoke: vi.fn(), isInShell: vi.fn(() => true) }));

import { invoke } from "./invoke";
import { nativeFetch } from "./platformFetch";

const invokeMock = vi.mocked(invoke);

type Call = [string, unknown, unknown?];

// A fake native side: answers each command from a script and records every call.
function nativeSide(script: {
  fetch?: (args: unknown, options?: unknown) => unknown;
  send?: () => unknown;
  chunks?: (Uint8Array | string | Error)[];
}) {
  const calls: Call[] = [];
  const chunks = [...(script.chunks ?? [])];
  invokeMock.mockImplementation(async (command: string, args?: unknown, options?: unknown) => {
    calls.push(options === undefined ? [command, args] : [command, args, options]);
    switch (command) {
      case "plugin:http|fetch":
        return script.fetch ? script.fetch(args, options) : 11;
      case "plugin:http|fetch_send":
        return script.send ? script.send() : { status: 200, statusText: "OK", url: "http://localhost:3000/x", headers: [], rid: 12 };
      case "plugin:http|fetch_read_body": {
        const next = chunks.shift() ?? Uint8Array.of(1);
        if (next instanceof Error) throw next.message;
        const bytes = typeof next === "string" ? new TextEncoder().encode(next) : next;
        if (bytes.length === 1 && bytes[0] === 1) return bytes.buffer;
        const out = new Uint8Array(bytes.length + 1);
        out.set(bytes);
        return out.buffer;
      }
      default:
        return null;
    }
  });
  return {
    calls,
    commands: () => calls.map((c) => c[0]),
  };
}

function configOf(call: Call): Record<string, unknown> {
  if (call[1] instanceof Uint8Array) {
    const header = (call[2] as { headers: Record<string, string> }).headers.clientConfig;
    return JSON.parse(decodeURIComponent(header));
  }
  return (call[1] as { clientConfig: Record<string, unknown> }).clientConfig;
}

beforeEach(() => invokeMock.mockReset());

describe("nativeFetch request", () => {
  it("sends a bodiless request as JSON with the headers lower-cased, sorted and joined", async () => {
    const native = nativeSide({});
    const headers = new Headers({ "X-Zeta": "z", Authorization: "Bearer t" });
    headers.append("x-zeta", "again");
    await nativeFetch("http://localhost:3000/api/trpc?batch=1", { headers });
    expect(native.calls[0]).toEqual([
      "plugin:http|fetch",
      {
        clientConfig: {
          method: "GET",
          url: "http://localhost:3000/api/trpc?batch=1",
          headers: [
            ["authorization", "Bearer t"],
            ["x-zeta", "z, again"],
          ],
          data: null,
        },
      },
    ]);
    expect(native.calls[1]).toEqual(["plugin:http|fetch_send", { rid: 11 }]);
  });

  it("sends a body as raw bytes with the rest of the configuration in a header", async () => {
    const native = nativeSide({});
    await nativeFetch("http://localhost:3000/api/auth/desktop-login", {
      method: "post",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: "ü@x", password: "p" }),
    });
    const [command, body] = native.calls[0];
    expect(command).toBe("plugin:http|fetch");
    expect(body).toBeInstanceOf(Uint8Array);
    expect(new TextDecoder().decode(body as Uint8Array)).toBe('{"email":"ü@x","password":"p"}');
    expect(configOf(native.calls[0])).toEqual({
      method: "POST",
      url: "http://localhost:3000/api/auth/desktop-login",
      headers: [["content-type", "application/json"]],
    });
  });

  it("hands a byte-array body on as it is, without implying a content type", async () => {
    const whole = Uint8Array.from([9, 1, 2, 3, 9]);
    const cases: [BodyInit, number[]][] = [
      [whole.subarray(1, 4), [1, 2, 3]],
      [whole.buffer, [9, 1, 2, 3, 9]],
      [new DataView(whole.buffer, 3), [3, 9]],
    ];
    for (const [body, expected] of cases) {
      const native = nativeSide({});
      await nativeFetch("http://localhost:3000/upload", { method: "PUT", body });
      const sent = native.calls[0][1] as Uint8Array;
      expect(Array.from(sent)).toEqual(expected);
      expect(sent.buffer).toBe(whole.buffer);
      expect(configOf(native.calls[0])).toEqual({ method: "PUT", url: "http://localhost:3000/upload", headers: [] });
    }
  });

  it.each([
    ["a byte-array body", () => new Uint8Array(1)],
    ["a form", () => {
      const form = new FormData();
      form.append("file", new Blob(["x"]), "a.st");
      return form;
    }],
  ])("refuses %s on GET with the web view's own error, before any native call", async (_, body) => {
    const native = nativeSide({});
    const expected = (() => {
      try {
        new Request("http://localhost:3000/x", { body: body() });
      } catch (error) {
        return (error as Error).message;
      }
    })();
    expect(expected).toBeTruthy();
    await expect(nativeFetch("http://localhost:3000/x", { body: body() })).rejects.toThrow(expected);
    expect(native.calls).toEqual([]);
  });

  it("adds the headers the built request implies, such as a form's boundary", async () => {
    const native = nativeSide({});
    const form = new FormData();
    form.append("deviceId", "d1");
    form.append("file", new Blob(["PROGRAM x END_PROGRAM"]), "main/prog.st");
    await nativeFetch("http://localhost:3000/api/agent/sync", { method: "POST", body: form });
    const config = configOf(native.calls[0]);
    const [[name, type]] = config.headers as [string, string][];
    expect(name).toBe("content-type");
    expect(type).toMatch(/^multipart\/form-data; boundary=/);
    const boundary = type.split("boundary=")[1];
    const text = new TextDecoder().decode(native.calls[0][1] as Uint8Array);
    expect(text).toContain(`--${boundary}`);
    expect(text).toContain('filename="main/prog.st"');
    expect(text).toContain("PROGRAM x END_PROGRAM");
  });

  it("keeps the native options out of the request and passes them on", async () => {
    const native = nativeSide({});
    await nativeFetch("http://localhost:3000/", { maxRedirections: 0, connectTimeout: 5 });
    expect(configOf(native.calls[0])).toMatchObject({ maxRedirections: 0, connectTimeout: 5 });
  });

  it("fails with the web view's own error for an address it cannot parse, before any native call", async () => {
    nativeSide({});
    await expect(nativeFetch("http://[bad")).rejects.toBeInstanceOf(TypeError);
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it("passes native failures on as their plain text", async () => {
    nativeSide({
      fetch: () => {
        throw "url not allowed on the configured scope: https://evil.example/";
      },
    });
    await expect(nativeFetch("https://evil.example")).rejects.toBe(
      "url not allowed on the configured scope: https://evil.example/",
    );
  });
});

describe("nativeFetch answer", () => {
  it("carries status, status text, final URL and headers, also in copies", async () => {
    nativeSide({
      send: () => ({
        status: 404,
        statusText: "Not Found",
        url: "http://localhost:3000/final",
        headers: [
          ["content-type", "application/json"],
          ["x-b", "2"],
        ],
        rid: 12,
      }),
      chunks: ['{"error":', '"missing"}'],
    });
    const response = await nativeFetch("http://localhost:3000/start");
    expect(response.status).toBe(404);
    expect(response.ok).toBe(false);
    expect(response.statusText).toBe("Not Found");
    expect(response.url).toBe("http://localhost:3000/final");
    expect(response.headers.get("x-b")).toBe("2");
    const copy = response.clone();
    expect(copy.url).toBe("http://localhost:3000/final");
    expect(copy.status).toBe(404);
    await expect(response.json()).resolves.toEqual({ error: "missing" });
    await expect(copy.text()).resolves.toBe('{"error":"missing"}');
  });

  it("streams the body chunk by chunk, dropping the flag bytes, until the end chunk", async () => {
    const native = nativeSide({ chunks: [Uint8Array.of(0, 1, 2), Uint8Array.of(1, 1)] });
    const response = await nativeFetch("http://localhost:3000/");
    const bytes = new Uint8Array(await response.arrayBuffer());
    expect(Array.from(bytes)).toEqual([0, 1, 2, 1, 1]);
    expect(native.commands().filter((c) => c === "plugin:http|fetch_read_body")).toHaveLength(3);
    expect(native.commands()).not.toContain("plugin:http|fetch_cancel_body");
  });

  it.each([101, 103, 204, 205, 304])("gives status %i no body and releases the native one", async (status) => {
    const native = nativeSide({ send: () => ({ status, statusText: "", url: "http://localhost:3000/", headers: [], rid: 12 }) });
    const response = await nativeFetch("http://localhost:3000/");
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
    expect(native.calls).toContainEqual(["plugin:http|fetch_cancel_body", { rid: 12 }]);
    expect(native.commands()).not.toContain("plugin:http|fetch_read_body");
  });

  it("fails the stream with the native text when a read fails, and cancels the body", async () => {
    const native = nativeSide({ chunks: ["part", new Error("request or response body error: closed")] });
    const response = await nativeFetch("http://localhost:3000/");
    await expect(response.text()).rejects.toBe("request or response body error: closed");
    expect(native.calls).toContainEqual(["plugin:http|fetch_cancel_body", { rid: 12 }]);
  });

  it("cancels the native body when the reader cancels the stream", async () => {
    const native = nativeSide({ chunks: ["first"] });
    const response = await nativeFetch("http://localhost:3000/");
    await response.body!.cancel();
    expect(native.calls).toContainEqual(["plugin:http|fetch_cancel_body", { rid: 12 }]);
  });
});

describe("nativeFetch abort", () => {
  it("fails at once, without a native call, when the signal has already fired", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(nativeFetch("http://localhost:3000/", { signal: controller.signal })).rejects.toThrow(
      "Request cancelled",
    );
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it("cancels the prepared request when the signal fires while fetch is answered", async () => {
    const controller = new AbortController();
    const native = nativeSide({
      fetch: () => {
        controller.abort();
        return 11;
      },
    });
    await expect(nativeFetch("http://localhost:3000/", { signal: controller.signal })).rejects.toThrow(
      "Request cancelled",
    );
    expect(native.calls.slice(1)).toEqual([["plugin:http|fetch_cancel", { rid: 11 }]]);
  });

  it("cancels a pending send; the send's native text reaches the caller", async () => {
    const controller = new AbortController();
    let fail: (text: string) => void = () => {};
    const native = nativeSide({
      send: () => {
        setTimeout(() => controller.abort(), 0);
        return new Promise((_, reject) => (fail = reject));
      },
    });
    const pending = nativeFetch("http://localhost:3000/", { signal: controller.signal });
    await vi.waitFor(() => expect(native.commands()).toContain("plugin:http|fetch_cancel"));
    fail("Request canceled");
    await expect(pending).rejects.toBe("Request canceled");
  });

  it("fails the body stream with Request cancelled and cancels the native body", async () => {
    const controller = new AbortController();
    const native = nativeSide({ chunks: ["first"] });
    const response = await nativeFetch("http://localhost:3000/", { signal: controller.signal });
    const reader = response.body!.getReader();
    await reader.read();
    controller.abort();
    await expect(reader.read()).rejects.toThrow("Request cancelled");
    expect(native.calls).toContainEqual(["plugin:http|fetch_cancel_body", { rid: 12 }]);
  });
});

describe("platformFetch", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.doUnmock("./invoke");
  });

  it("is the web view's own fetch outside the shell, chosen when the module loads", async () => {
    const ownFetch = vi.fn(async () => new Response("browser"));
    vi.stubGlobal("fetch", ownFetch);
    const outsideInvoke = vi.fn();
    vi.resetModules();
    vi.doMock("./invoke", () => ({ invoke: outsideInvoke, isInShell: () => false }));
    const { platformFetch } = await import("./platformFetch");
    const response = await platformFetch("http://localhost:3000/x", { method: "GET" });
    await expect(response.text()).resolves.toBe("browser");
    expect(ownFetch).toHaveBeenCalledWith("http://localhost:3000/x", { method: "GET" });
    expect(outsideInvoke).not.toHaveBeenCalled();
  });

  it("is the native binding inside the shell", async () => {
    vi.resetModules();
    vi.doMock("./invoke", () => ({ invoke: vi.fn(), isInShell: () => true }));
    const { platformFetch, nativeFetch: fresh } = await import("./platformFetch");
    expect(platformFetch).toBe(fresh);
  });
});
