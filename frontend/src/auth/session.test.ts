import { afterEach, beforeEach, describe, expect, inject, it, vi } from "vitest";
import { installFakeShell, makeToken, type FakeShell } from "../testing/fakeShell";

vi.mock("../native/platformFetch", () => ({
  platformFetch: vi.fn((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init)),
}));

const standIn = inject("standInUrl");
const email = inject("standInEmail");
const password = inject("standInPassword");

// Every test gets the modules fresh: the remembered base URL and the store handle live in them.
async function load() {
  vi.resetModules();
  const { platformFetch } = await import("../native/platformFetch");
  return {
    ...(await import("./baseUrl")),
    ...(await import("./session")),
    platformFetch: vi.mocked(platformFetch),
  };
}

function answer(status: number, body: string, contentType = "application/json") {
  return new Response(body, { status, headers: { "Content-Type": contentType } });
}

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => {
  shell.uninstall();
});

describe("server base URL", () => {
  it("answers the default server on a fresh installation and writes nothing", async () => {
    const auth = await load();
    expect(auth.getApiBaseUrlSync()).toBe(__QB_DEFAULT_API_BASE_URL__);
    expect(await auth.getApiBaseUrl()).toBe(__QB_DEFAULT_API_BASE_URL__);
    expect(auth.getApiBaseUrlSync()).toBe(__QB_DEFAULT_API_BASE_URL__);
    expect(shell.commands()).toEqual(["plugin:store|load", "plugin:store|get"]);
  });

  it("remembers a stored base URL after the first read and stops asking the store", async () => {
    shell.memory.apiBaseUrl = "http://localhost:3000";
    const auth = await load();
    expect(auth.getApiBaseUrlSync()).toBe(__QB_DEFAULT_API_BASE_URL__);
    expect(await auth.getApiBaseUrl()).toBe("http://localhost:3000");
    expect(auth.getApiBaseUrlSync()).toBe("http://localhost:3000");
    const calls = shell.calls.length;
    expect(await auth.getApiBaseUrl()).toBe("http://localhost:3000");
    expect(shell.calls.length).toBe(calls);
  });

  it.each([
    ["http://localhost:3000///", "http://localhost:3000"],
    ["https://h.example/base/", "https://h.example/base"],
    [" http://x/ ", " http://x/ "],
    ["http://a//b", "http://a//b"],
  ])("stores %j as %j", async (typed, stored) => {
    const auth = await load();
    await auth.setApiBaseUrl(typed);
    expect(shell.saved).toEqual({ apiBaseUrl: stored });
    expect(auth.getApiBaseUrlSync()).toBe(stored);
  });

  it("treats a base URL of only slashes, stored or remembered, as none", async () => {
    const auth = await load();
    await auth.setApiBaseUrl("///");
    expect(shell.saved).toEqual({ apiBaseUrl: "" });
    expect(auth.getApiBaseUrlSync()).toBe(__QB_DEFAULT_API_BASE_URL__);
    expect(await auth.getApiBaseUrl()).toBe(__QB_DEFAULT_API_BASE_URL__);
    const fresh = await load();
    expect(await fresh.getApiBaseUrl()).toBe(__QB_DEFAULT_API_BASE_URL__);
  });

  it("answers the default server when the store cannot be read", async () => {
    shell.memory.apiBaseUrl = "http://localhost:3000";
    shell.storeFailure = "store broken";
    const auth = await load();
    expect(await auth.getApiBaseUrl()).toBe(__QB_DEFAULT_API_BASE_URL__);
  });

  it("opens auth.json once for callers that arrive together", async () => {
    const auth = await load();
    await Promise.all([auth.getApiBaseUrl(), auth.getToken(), auth.getStoredUser()]);
    await auth.clearSession();
    expect(shell.commands().filter((c) => c === "plugin:store|load")).toHaveLength(1);
  });
});

describe("desktopLogin against the stand-in server", () => {
  it("stores the token only in its protected form and hands it back unchanged", async () => {
    shell.memory.apiBaseUrl = standIn;
    const auth = await load();
    const user = await auth.desktopLogin(email, password);
    expect(user).toMatchObject({ email, name: expect.any(String), roles: expect.any(Array) });

    const [login] = auth.platformFetch.mock.calls;
    expect(login).toEqual([
      `${standIn}/api/auth/desktop-login`,
      { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email, password }) },
    ]);

    const stored = shell.saved!.token as string;
    expect(stored).toMatch(/^qbp1:/);
    expect(JSON.stringify(shell.saved)).not.toMatch(/eyJ/); // no JWT part anywhere in the file
    expect(shell.saved!.user).toEqual(user);

    const token = await (await load()).getToken(); // a new page reads it back through the shell
    expect(stored).toBe(shell.protectedForm(token!));
    expect(token!.split(".")).toHaveLength(3);
    expect(shell.commands().filter((c) => c.startsWith("plugin:store|") && c !== "plugin:store|get")).toEqual([
      "plugin:store|load",
      "plugin:store|set",
      "plugin:store|set",
      "plugin:store|save",
      "plugin:store|load",
    ]);
    expect(shell.calls.filter((c) => c.command === "plugin:store|set").map((c) => c.args.key)).toEqual(["token", "user"]);
  });

  it("fails with the server's own text for a wrong password and stores nothing", async () => {
    shell.memory.apiBaseUrl = standIn;
    const auth = await load();
    await expect(auth.desktopLogin(email, "wrong")).rejects.toThrow(new Error("Invalid email or password"));
    expect(shell.saved).toBeUndefined();
    expect(shell.memory).toEqual({ apiBaseUrl: standIn });
  });

  it("names the base URL when the server is down", async () => {
    // A port nobody listens on: the stand-in stopped.
    const { createServer } = await import("node:net");
    const probe = createServer();
    await new Promise<void>((r) => probe.listen(0, "127.0.0.1", r));
    const port = (probe.address() as { port: number }).port;
    await new Promise<void>((r) => probe.close(() => r()));
    shell.memory.apiBaseUrl = `http://127.0.0.1:${port}`;
    const auth = await load();
    await expect(auth.desktopLogin(email, password)).rejects.toThrow(
      new Error(`Cannot reach server at http://127.0.0.1:${port} — fetch failed`),
    );
    expect(shell.saved).toBeUndefined();
  });
});

describe("desktopLogin failures", () => {
  const base = __QB_DEFAULT_API_BASE_URL__;

  it("reads a native failure, which carries no message, as a network error", async () => {
    const auth = await load();
    auth.platformFetch.mockRejectedValueOnce(`url not allowed on the configured scope: ${base}/api/auth/desktop-login`);
    await expect(auth.desktopLogin(email, password)).rejects.toThrow(
      new Error(`Cannot reach server at ${base} — network error`),
    );
    auth.platformFetch.mockRejectedValueOnce(new TypeError("Invalid URL"));
    await expect(auth.desktopLogin(email, password)).rejects.toThrow(
      new Error(`Cannot reach server at ${base} — Invalid URL`),
    );
  });

  it.each([
    ["a JSON error text", answer(401, '{"error":"Account locked"}'), "Account locked"],
    ["an HTML error page", answer(502, "<html>Bad gateway</html>", "text/html"), "Login failed (HTTP 502)"],
    ["an empty body", answer(500, ""), "Login failed (HTTP 500)"],
    ["a null error", answer(400, '{"error":null}'), "Login failed (HTTP 400)"],
    ["a JSON list", answer(403, "[1,2]"), "Login failed (HTTP 403)"],
    ["an error that is not text", answer(422, '{"error":{"field":"email"}}'), '{"field":"email"}'],
  ])("fails on %s", async (_, response, message) => {
    const auth = await load();
    auth.platformFetch.mockResolvedValueOnce(response);
    await expect(auth.desktopLogin(email, password)).rejects.toThrow(new Error(message));
    expect(shell.saved).toBeUndefined();
  });

  it("fails with the JSON reader's message for a successful answer that is not JSON", async () => {
    const auth = await load();
    auth.platformFetch.mockResolvedValueOnce(answer(200, "<html>welcome</html>", "text/html"));
    const failure = await auth.desktopLogin(email, password).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
    expect(shell.memory).toEqual({});
  });

  it.each([
    ["no token", '{"user":{"id":"u"}}'],
    ["a token that is not text", '{"token":42,"user":{"id":"u"}}'],
  ])("passes the store's refusal on for an answer with %s, storing nothing", async (_, body) => {
    const auth = await load();
    auth.platformFetch.mockResolvedValueOnce(answer(200, body));
    await expect(auth.desktopLogin(email, password)).rejects.toBe(
      "invalid args `value` for command `set`: command set missing required key value",
    );
    expect(shell.memory).toEqual({});
  });

  it("has written the token already when only the user is missing", async () => {
    const auth = await load();
    const token = makeToken({ exp: 4_000_000_000 });
    auth.platformFetch.mockResolvedValueOnce(answer(200, JSON.stringify({ token })));
    await expect(auth.desktopLogin(email, password)).rejects.toMatch(/missing required key value/);
    expect(shell.memory).toEqual({ token: shell.protectedForm(token) });
  });

  it("stores nothing, and no clear token, when no secret store can be reached", async () => {
    const auth = await load();
    shell.secretFailure = "secret store unavailable: Could not connect: No such file or directory";
    auth.platformFetch.mockResolvedValueOnce(answer(200, JSON.stringify({ token: makeToken({}), user: { id: "u" } })));
    await expect(auth.desktopLogin(email, password)).rejects.toThrow(
      new Error("Cannot store the sign-in securely — secret store unavailable: Could not connect: No such file or directory"),
    );
    expect(shell.memory).toEqual({});
    expect(shell.saved).toBeUndefined();
  });
});

describe("stored sign-in", () => {
  it("uses a token stored in clear text by an earlier client unchanged", async () => {
    const token = makeToken({ exp: 4_000_000_000 });
    shell.memory.token = token;
    const auth = await load();
    expect(await auth.getToken()).toBe(token);
    expect(shell.commands()).not.toContain("plugin:secret|unprotect");
  });

  it("fails with the shell's text for a protected token of another key", async () => {
    shell.memory.token = shell.protectedForm("h.p.s");
    shell.keyGeneration += 1;
    const auth = await load();
    await expect(auth.getToken()).rejects.toBe("the protected text cannot be read with this account's key");
  });

  it.each([
    ["absent", undefined],
    ["empty", ""],
    ["not text", 42],
    ["null", null],
  ])("has no token when the stored one is %s", async (_, value) => {
    if (value !== undefined) shell.memory.token = value;
    const auth = await load();
    expect(await auth.getToken()).toBeUndefined();
  });

  it.each([
    ["a text", "bob"],
    ["a list", ["bob"]],
    ["null", null],
  ])("has no user when the stored one is %s", async (_, value) => {
    shell.memory.user = value;
    const auth = await load();
    expect(await auth.getStoredUser()).toBeUndefined();
  });

  it("clears token and user, then saves, and keeps the base URL", async () => {
    shell.memory = { apiBaseUrl: "http://localhost:3000", token: "qbp1:x", user: { id: "u" } };
    const auth = await load();
    await auth.clearSession();
    expect(shell.saved).toEqual({ apiBaseUrl: "http://localhost:3000" });
    expect(shell.calls.slice(1).map((c) => [c.command, c.args.key])).toEqual([
      ["plugin:store|delete", "token"],
      ["plugin:store|delete", "user"],
      ["plugin:store|save", undefined],
    ]);
  });

  it("passes a store failure on as its plain text", async () => {
    const auth = await load();
    shell.storeFailure = "No space left on device (os error 28)";
    await expect(auth.clearSession()).rejects.toBe("No space left on device (os error 28)");
    await expect(auth.setApiBaseUrl("http://x")).rejects.toBe("No space left on device (os error 28)");
  });
});
