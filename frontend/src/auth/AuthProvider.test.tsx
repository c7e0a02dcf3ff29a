import { act, cleanup, render } from "@testing-library/react";
import { Component, StrictMode, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, makeToken, type FakeShell } from "../testing/fakeShell";
import type { AuthContextValue } from "./AuthProvider";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

const NOW = Date.UTC(2030, 0, 1);
const BASE = "http://localhost:3000";
const MINUTE = 60_000;
const user = { id: "u-1", name: "Olivia Operator", roles: ["operator"], email: "o@example.com" };
const seconds = (ms: number) => Math.floor(ms / 1000);

let shell: FakeShell;
let auth: AuthContextValue;
let fetchMock: ReturnType<typeof vi.fn>;
let unmount: () => void;

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/**
 * Starts a page whose auth.json holds `memory` (after `spoil`), with `server` answering every
 * request; resolves once the restore has decided.
 */
async function start(
  memory: Record<string, unknown>,
  server: () => Promise<Response> = async () => new Response("{}", { status: 200 }),
  spoil: (shell: FakeShell) => void = () => {},
) {
  shell.uninstall();
  shell = installFakeShell(memory);
  spoil(shell);
  vi.resetModules();
  const { platformFetch } = await import("../native/platformFetch");
  fetchMock = vi.mocked(platformFetch);
  fetchMock.mockReset();
  fetchMock.mockImplementation(server);
  const { AuthProvider, useAuth } = await import("./AuthProvider");
  function Probe() {
    auth = useAuth();
    return null;
  }
  ({ unmount } = render(
    <StrictMode>
      <AuthProvider>
        <Probe />
      </AuthProvider>
    </StrictMode>,
  ));
  await settle();
  return fetchMock;
}

function stored(token: string) {
  return { apiBaseUrl: BASE, token: shell.protectedForm(token), user };
}

function state() {
  return { user: auth.user, loading: auth.loading, online: auth.online };
}

function probes() {
  return fetchMock.mock.calls.map(([url, init]) => ({ url, authorization: init?.headers?.Authorization }));
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  shell = installFakeShell();
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

const valid = makeToken({ sub: "u-1", exp: seconds(NOW) + 8 * 3600 });

describe("start-up restore", () => {
  // Fills the page's store after the fake shell exists (protected forms need it).
  type Setup = (protect: (token: string) => string) => Record<string, unknown>;
  const cases: {
    name: string;
    memory: Setup;
    server?: () => Promise<Response>;
    state: { user: unknown; loading: boolean; online: boolean };
    requests: number;
    cleared: boolean;
  }[] = [
    { name: "no auth.json", memory: () => ({}), state: { user: null, loading: false, online: false }, requests: 0, cleared: false },
    {
      name: "a token past its exp",
      memory: (p) => ({ token: p(makeToken({ exp: seconds(NOW) - 1 })), user }),
      state: { user: null, loading: false, online: false },
      requests: 0,
      cleared: true,
    },
    {
      name: "a token without a stored user",
      memory: (p) => ({ token: p(valid) }),
      state: { user: null, loading: false, online: false },
      requests: 0,
      cleared: true,
    },
    {
      name: "a check answered 401",
      memory: (p) => ({ token: p(valid), user }),
      server: async () => new Response('{"error":"expired"}', { status: 401 }),
      state: { user: null, loading: false, online: true },
      requests: 1,
      cleared: true,
    },
    {
      name: "a check answered 500",
      memory: (p) => ({ token: p(valid), user }),
      server: async () => new Response("<html>oops</html>", { status: 500 }),
      state: { user, loading: false, online: true },
      requests: 1,
      cleared: false,
    },
    {
      name: "a check without an answer",
      memory: (p) => ({ token: p(valid), user }),
      server: () => Promise.reject("error sending request for url"),
      state: { user, loading: false, online: false },
      requests: 1,
      cleared: false,
    },
    {
      name: "a token that is not a JWT",
      memory: (p) => ({ token: p("opaque-session-id"), user }),
      state: { user, loading: false, online: true },
      requests: 1,
      cleared: false,
    },
    {
      name: "a token within 300 s of its exp",
      memory: (p) => ({ token: p(makeToken({ exp: seconds(NOW) + 100 })), user }),
      state: { user: null, loading: false, online: false },
      requests: 1,
      cleared: true,
    },
    {
      name: "a clear-text token of an earlier client",
      memory: () => ({ token: valid, user }),
      state: { user, loading: false, online: true },
      requests: 1,
      cleared: false,
    },
  ];

  it.each(cases)("$name", async (c) => {
    const memory = c.memory((token) => shell.protectedForm(token));
    await start({ apiBaseUrl: BASE, ...memory }, c.server);
    expect(state()).toEqual(c.state);
    expect(fetchMock).toHaveBeenCalledTimes(c.requests);
    if (c.cleared) expect(shell.saved).toEqual({ apiBaseUrl: BASE });
    else expect(shell.memory).toMatchObject({ apiBaseUrl: BASE, ...memory });
  });

  // start() mounts in strict mode, which runs every effect twice: still one restore, one heartbeat.
  it("checks the stored token once with the bearer header and discards the answer", async () => {
    const answers: Response[] = [];
    await start(stored(valid), async () => {
      answers.push(new Response('{"big":"answer"}'));
      return answers.at(-1)!;
    });
    expect(answers[0].bodyUsed).toBe(true);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0]).toEqual([
      `${BASE}/api/trpc/catalog.listPlants`,
      { method: "GET", headers: { Authorization: `Bearer ${valid}` } },
    ]);
    await settle(MINUTE);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["the store cannot be read", (s: FakeShell) => (s.storeFailure = "Permission denied (os error 13)")],
    ["the token no longer decrypts", (s: FakeShell) => (s.keyGeneration += 1)],
    ["the protected token is damaged", (s: FakeShell) => (s.memory.token = "qbp1:%%%")],
    ["the stored token is not ours", (s: FakeShell) => (s.memory.token = "garbage")],
    ["the stored user is a text", (s: FakeShell) => (s.memory.user = "bob")],
  ])("ends signed out, never loading, when %s", async (_, spoil) => {
    await start(stored(valid), undefined, spoil);
    expect(state()).toEqual({ user: null, loading: false, online: false });
    expect(fetchMock).not.toHaveBeenCalled();
    if (shell.storeFailure === undefined) expect(shell.memory).toEqual({ apiBaseUrl: BASE });
  });

  it.each([
    ["unreachable", "secret store unavailable: Cannot autolaunch D-Bus without X11 $DISPLAY"],
    ["locked", "secret store unavailable: Cannot create an item in a locked collection"],
    ["locked and answering as if empty", "the protected text cannot be read: no key is stored for this account"],
  ])("keeps a stored sign-in whose secret store is %s, and restores it once the store answers", async (_, failure) => {
    const memory = stored(valid);
    await start(memory, undefined, (s) => (s.secretFailure = failure));
    expect(state()).toEqual({ user: null, loading: false, online: false });
    expect(fetchMock).not.toHaveBeenCalled();
    expect(shell.memory).toEqual(memory);
    expect(shell.saved).toBeUndefined();
    // No heartbeat either: the start ended as one without a sign-in.
    await settle(MINUTE);
    expect(fetchMock).not.toHaveBeenCalled();

    unmount();
    await start(memory);
    expect(state()).toEqual({ user, loading: false, online: true });
  });
});

describe("expiry", () => {
  // Only timeouts and the clock are faked here: months of minute probes would drown the test.
  beforeEach(() => {
    vi.useRealTimers();
    vi.useFakeTimers({ now: NOW, toFake: ["setTimeout", "clearTimeout", "Date"] });
  });

  it("ends a sign-in whose exp lies months ahead exactly 300 s before it", async () => {
    const exp = seconds(NOW) + 90 * 24 * 3600; // far beyond one timer's 2^31-1 ms
    await start(stored(makeToken({ exp })));
    expect(auth.user).toEqual(user);
    const endsAt = exp * 1000 - 300_000;
    fetchMock.mockClear();
    await settle(endsAt - NOW - 1);
    expect(auth.user).toEqual(user);
    await settle(1);
    expect(state()).toEqual({ user: null, loading: false, online: false });
    expect(shell.saved).toEqual({ apiBaseUrl: BASE });
  });

  it("sets no timer for a token without exp", async () => {
    await start(stored(makeToken({ sub: "u-1" })));
    expect(auth.user).toEqual(user);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("heartbeat", () => {
  it("turns online when the first probe after an offline start gets an answer, 401 included", async () => {
    await start(stored(valid));
    fetchMock.mockReset();
    fetchMock.mockRejectedValue("connection refused");
    await settle(MINUTE);
    expect(auth.online).toBe(false);
    fetchMock.mockResolvedValue(new Response('{"error":"no"}', { status: 401 }));
    await settle(MINUTE - 1);
    expect(auth.online).toBe(false);
    await settle(1);
    expect(state()).toEqual({ user, loading: false, online: true });
    expect(probes().at(-1)).toEqual({ url: `${BASE}/api/trpc/catalog.listPlants`, authorization: `Bearer ${valid}` });
  });

  it("keeps probing every minute after sign-out, without a token", async () => {
    await start(stored(valid));
    await act(() => auth.logout());
    expect(state()).toEqual({ user: null, loading: false, online: false });
    fetchMock.mockClear();
    await settle(3 * MINUTE);
    expect(probes()).toEqual(Array(3).fill({ url: `${BASE}/api/trpc/catalog.listPlants`, authorization: undefined }));
    expect(auth.online).toBe(true);
  });

  it("runs exactly one heartbeat after repeated sign-ins", async () => {
    await start({ apiBaseUrl: BASE });
    const token = makeToken({ exp: seconds(NOW) + 3600 });
    fetchMock.mockImplementation(async () => new Response(JSON.stringify({ token, user })));
    await act(() => auth.login("o@example.com", "pw"));
    await act(() => auth.login("o@example.com", "pw"));
    await act(() => auth.login("o@example.com", "pw"));
    fetchMock.mockClear();
    fetchMock.mockImplementation(async () => new Response("{}"));
    await settle(MINUTE);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    await settle(MINUTE);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it("stops its timers when the provider goes away", async () => {
    await start(stored(makeToken({ exp: seconds(NOW) + 600 })));
    expect(vi.getTimerCount()).toBe(2);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    fetchMock.mockClear();
    await settle(10 * MINUTE);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(shell.memory.token).toBeDefined();
  });
});

describe("login and logout", () => {
  it("signs in, online, with the expiry armed", async () => {
    await start({ apiBaseUrl: BASE });
    const token = makeToken({ exp: seconds(NOW) + 3600 });
    fetchMock.mockImplementation(async () => new Response(JSON.stringify({ token, user })));
    await act(() => auth.login("o@example.com", "pw"));
    expect(state()).toEqual({ user, loading: false, online: true });
    await settle(3600_000 - 300_000 - 1);
    expect(auth.user).toEqual(user);
    await settle(1);
    expect(auth.user).toBeNull();
    expect(shell.saved).toEqual({ apiBaseUrl: BASE });
  });

  it("ends a sign-in at once whose token is within 300 s of its exp", async () => {
    await start({ apiBaseUrl: BASE });
    const token = makeToken({ exp: seconds(NOW) + 299 });
    fetchMock.mockImplementation(async () => new Response(JSON.stringify({ token, user })));
    await act(() => auth.login("o@example.com", "pw"));
    expect(state()).toEqual({ user: null, loading: false, online: false });
    expect(shell.saved).toEqual({ apiBaseUrl: BASE });
  });

  it("passes a failed sign-in on and leaves the state as it was", async () => {
    await start({ apiBaseUrl: BASE });
    fetchMock.mockImplementation(async () => new Response('{"error":"Invalid email or password"}', { status: 401 }));
    let failure: unknown;
    await act(() => auth.login("o@example.com", "bad").catch((e: unknown) => void (failure = e)));
    expect(failure).toEqual(new Error("Invalid email or password"));
    expect(state()).toEqual({ user: null, loading: false, online: false });
  });

  it("signs out locally: nothing is sent, the base URL stays", async () => {
    await start(stored(valid));
    fetchMock.mockClear();
    await act(() => auth.logout());
    expect(fetchMock).not.toHaveBeenCalled();
    expect(shell.saved).toEqual({ apiBaseUrl: BASE });
    expect(state()).toEqual({ user: null, loading: false, online: false });
  });
});

describe("useAuth", () => {
  class Catch extends Component<{ children: ReactNode }, { message?: string }> {
    state: { message?: string } = {};
    static getDerivedStateFromError(error: Error) {
      return { message: error.message };
    }
    render() {
      return this.state.message ?? this.props.children;
    }
  }

  it("fails outside the provider", async () => {
    const { useAuth } = await import("./AuthProvider");
    function Lonely() {
      useAuth();
      return null;
    }
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(
      <Catch>
        <Lonely />
      </Catch>,
    );
    expect(container.textContent).toBe("useAuth must be used within AuthProvider");
  });
});
