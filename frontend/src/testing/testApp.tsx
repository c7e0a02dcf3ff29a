// Test helpers: a page with the fake shell and a server behind platformFetch, loaded as fresh
// modules (the auth modules remember things between calls). The server is a fresh stand-in, or,
// for what no real server answers (failures on cue, answers held back, records of odd shapes),
// the fake below. Test files must mock "../native/platformFetch" themselves, with `vi.fn()`.
import { act, render } from "@testing-library/react";
import { useEffect, type ReactNode } from "react";
import { MemoryRouter, Route, Routes, useLocation, useNavigate, type NavigateFunction } from "react-router";
import { Toaster } from "sonner";
import superjson from "superjson";
import { vi } from "vitest";
import { encodeFormData } from "../native/formData";
import { installFakeShell, makeToken, type FakeShell } from "./fakeShell";
import { isStandIn, type Account, type StandIn } from "./standIn";

export const base = "http://catalog.example";

// A value, or a function of the call's decoded input; answers travel in the payload envelope.
// Spelled out rather than `unknown`, which would swallow the function and leave its input untyped.
export type Answer = ((input: unknown) => unknown) | object | string | number | boolean | bigint | null | undefined;

export interface FakeServer {
  /** The answer of each procedure; a thrown error (or rejected promise) answers that call with an RPC error. */
  procedures: Record<string, Answer>;
  /** When set, the connection probe and every RPC request fail with this native text. */
  unreachable: string | undefined;
  /** While set, the connection probe waits for it. */
  probeGate: Promise<void> | undefined;
  /** The procedures of every RPC request, one list per request. */
  batches: string[][];
  /** Answers the project upload; refused with 404 while unset. */
  upload: ((init: RequestInit | undefined) => Response | Promise<Response>) | undefined;
  /** Every call with its decoded input and the input's payload envelope as sent, in order. */
  calls: { name: string; input: unknown; envelope: unknown }[];
  /** The sign-in answer's user. */
  loginUser: Record<string, unknown>;
}

function json(body: unknown, status = 200) {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

export function createFakeServer(procedures: Record<string, Answer> = {}): FakeServer {
  return {
    procedures,
    unreachable: undefined,
    probeGate: undefined,
    batches: [],
    calls: [],
    upload: undefined,
    loginUser: { id: "u2", name: "Rita Reviewer", roles: ["reviewer"] },
  };
}

export function validToken() {
  return makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 });
}

type Envelope = Parameters<typeof superjson.deserialize>[0];

// The batch's input envelopes, by position.
function batchEnvelopes(searchParams: URLSearchParams, body: unknown): Envelope[] {
  const text = typeof body === "string" ? body : searchParams.get("input");
  if (!text) return [];
  const envelopes = JSON.parse(text) as Record<string, Envelope>;
  return Object.keys(envelopes).map((key) => envelopes[key]);
}

async function answer(server: FakeServer, url: string, init?: RequestInit): Promise<Response> {
  const { pathname, searchParams } = new URL(url);
  if (pathname === "/api/auth/desktop-login") return json({ token: validToken(), user: server.loginUser });
  if (server.unreachable !== undefined) throw server.unreachable;
  if (pathname === "/api/agent/sync") return server.upload ? server.upload(init) : json({ error: "no upload here" }, 404);
  const names = pathname.replace(/^\/api\/trpc\//, "").split(",");
  if (!searchParams.has("batch")) {
    await server.probeGate;
    return json({});
  }
  server.batches.push(names);
  const envelopes = batchEnvelopes(searchParams, init?.body);
  return json(
    await Promise.all(names.map(async (name, index) => {
      const envelope = envelopes[index];
      const input = envelope === undefined ? undefined : superjson.deserialize(envelope);
      server.calls.push({ name, input, envelope });
      try {
        const value = server.procedures[name];
        const result = typeof value === "function" ? await (value as (input: unknown) => unknown)(input) : value;
        return { result: { data: superjson.serialize(result ?? null) } };
      } catch (failure) {
        const message = failure instanceof Error ? failure.message : String(failure);
        return { error: { json: { message, code: -32603, data: { code: "INTERNAL_SERVER_ERROR", httpStatus: 500 } } } };
      }
    })),
  );
}

/** The RPC traffic of a page on a stand-in: the procedures of each request, and each call. */
export interface Traffic {
  batches: string[][];
  calls: { name: string; input: unknown; envelope: unknown }[];
}

// Sends the request to the stand-in as the shell's HTTP service would, with a form encoded as the
// page encodes it for the shell, and notes the RPC calls.
async function forward(traffic: Traffic, url: string, init?: RequestInit): Promise<Response> {
  const { pathname, searchParams } = new URL(url);
  if (pathname.startsWith("/api/trpc/") && searchParams.has("batch")) {
    const names = pathname.replace(/^\/api\/trpc\//, "").split(",");
    traffic.batches.push(names);
    const envelopes = batchEnvelopes(searchParams, init?.body);
    names.forEach((name, index) => {
      const envelope = envelopes[index];
      traffic.calls.push({ name, envelope, input: envelope === undefined ? undefined : superjson.deserialize(envelope) });
    });
  }
  if (init?.body instanceof FormData) {
    const { body, contentType } = await encodeFormData(init.body);
    const headers = new Headers(init.headers);
    headers.set("content-type", contentType);
    return fetch(url, { ...init, headers, body });
  }
  return fetch(url, init);
}

export interface LoadedPage {
  shell: FakeShell;
  server: FakeServer | StandIn;
  /** The calls a stand-in was sent (a fake server keeps its own). */
  traffic: Traffic;
  app: typeof import("../app/App");
  layout: typeof import("../app/AppLayout");
  gate: typeof import("../app/AuthGate");
  theme: typeof import("../app/ThemeProvider");
  auth: typeof import("../auth/AuthProvider");
  rpc: typeof import("../auth/rpcApi");
}

/**
 * A signed-in start (with `user`), or a start with nothing stored (`user` undefined). On a
 * stand-in, `user` names the demo account signed in, whose token and record are stored.
 */
export async function loadPage(server: FakeServer, user: Record<string, unknown> | undefined): Promise<LoadedPage>;
export async function loadPage(server: StandIn, user: Account | undefined): Promise<LoadedPage>;
export async function loadPage(server: FakeServer | StandIn, user: Record<string, unknown> | Account | undefined): Promise<LoadedPage> {
  const onStandIn = isStandIn(server);
  const apiBaseUrl = onStandIn ? server.url : base;
  const session = onStandIn && typeof user === "string" ? await server.signIn(user) : undefined;
  const stored = session?.user ?? (typeof user === "object" ? user : undefined);
  const shell = installFakeShell(stored ? { apiBaseUrl, token: "", user: stored } : { apiBaseUrl });
  if (stored) shell.memory.token = shell.protectedForm(session?.token ?? validToken());
  const traffic: Traffic = { batches: [], calls: [] };
  vi.resetModules();
  const { platformFetch } = await import("../native/platformFetch");
  const fetchMock = vi.mocked(platformFetch);
  fetchMock.mockReset();
  fetchMock.mockImplementation(async (url: string | URL | Request, init?: RequestInit) =>
    onStandIn ? forward(traffic, String(url), init) : answer(server, String(url), init),
  );
  return {
    shell,
    server,
    traffic,
    app: await import("../app/App"),
    layout: await import("../app/AppLayout"),
    gate: await import("../app/AuthGate"),
    theme: await import("../app/ThemeProvider"),
    auth: await import("../auth/AuthProvider"),
    rpc: await import("../auth/rpcApi"),
  };
}

/** The user a signed-in start stores on the fake server. */
export const olivia = { id: "u1", name: "Olivia Operator", roles: ["operator"] };

/** A signed-in start: as `user` on the fake server, as `account` on a stand-in. */
export function loadSignedIn(server: FakeServer | StandIn, user: Record<string, unknown> = olivia, account: Account = "operator") {
  return isStandIn(server) ? loadPage(server, account) : loadPage(server, user);
}

/**
 * The whole application at `path` (in the window's address): signed in as `user`, or as the
 * operator on a stand-in; with nothing stored for `user` undefined.
 */
export async function startApp(path: string, server: FakeServer | StandIn, user: Record<string, unknown> | undefined) {
  window.history.replaceState(null, "", path);
  const page = isStandIn(server) ? await loadPage(server, user && "operator") : await loadPage(server, user);
  render(<page.app.App />);
  await act(async () => {});
  return page;
}

/** Where the memory router of `renderSignedIn` stands, and its navigation, as of its last render. */
export const router: { navigate?: NavigateFunction; path?: string } = {};

function RouterProbe() {
  const navigate = useNavigate();
  const { pathname, search } = useLocation();
  useEffect(() => {
    router.navigate = navigate;
    router.path = pathname + search;
  });
  return null;
}

export interface SignedInRoutes {
  /** The routes behind the sign-in gate. */
  routes: ReactNode;
  /** Routes beside the gate. */
  outside?: ReactNode;
  /** Inside the theme provider, as the layout's theme switch needs. */
  themed?: boolean;
  /** Rendered beside the router (a toast area). */
  beside?: ReactNode;
}

/** The page's own providers and sign-in gate on a memory router at `path`. */
export function renderSignedIn(page: LoadedPage, path: string, { routes, outside, themed = false, beside }: SignedInRoutes) {
  const { auth, gate, theme } = page;
  const signedIn = (
    <auth.AuthProvider>
      <RouterProbe />
      <Routes>
        <Route element={<gate.AuthGate />}>{routes}</Route>
        {outside}
      </Routes>
    </auth.AuthProvider>
  );
  render(
    <>
      <MemoryRouter initialEntries={[path]}>{themed ? <theme.ThemeProvider>{signedIn}</theme.ThemeProvider> : signedIn}</MemoryRouter>
      {beside}
    </>,
  );
}

export interface Loaded<M> extends LoadedPage {
  module: M;
}

/**
 * Signs in (as the operator on a stand-in), loads a page's module fresh beside the RPC modules,
 * and renders the routes that `routes` builds from it behind the sign-in gate, with a toast area.
 */
export async function showSignedIn<M>(
  server: FakeServer | StandIn,
  load: () => Promise<M>,
  path: string,
  routes: (module: M) => ReactNode,
): Promise<Loaded<M>> {
  const page = await loadSignedIn(server);
  const module = await load();
  renderSignedIn(page, path, {
    routes: routes(module),
    outside: <Route path="*" element={<p>elsewhere</p>} />,
    beside: <Toaster />,
  });
  return { ...page, module };
}

// Catalog fixtures in the server's shape.
let serial = 0;

export function machinesOf(prefix: string, count: number, status = "production") {
  return Array.from({ length: count }, (_, i) => ({
    id: `${prefix}-m${i + 1}`,
    name: `${prefix} machine ${i + 1}`,
    code: `${prefix}-${i + 1}`,
    status,
    devices: [],
  }));
}

export function cell(machines: unknown[]) {
  serial += 1;
  return { id: `cell-${serial}`, name: `Cell ${serial}`, machines };
}

export function line(code: string, cells: unknown[]) {
  return { id: `line-${code}`, code, name: `Line ${code}`, cells };
}

export function plant(code: string, lines: unknown[]) {
  return { id: `plant-${code}`, code, name: `Plant ${code}`, country: "DE", lines };
}

/**
 * The providers a feature's hook needs, from the page's fresh modules: the RPC client of the
 * sign-in (the base URL read first, as the restore does) on a memory router at `path`.
 */
export async function hookProviders(path = "/"): Promise<(props: { children: ReactNode }) => ReactNode> {
  await (await import("../auth/baseUrl")).getApiBaseUrl();
  const { ApiProvider } = await import("../auth/ApiProvider");
  const { MemoryRouter } = await import("react-router");
  return ({ children }) => (
    <MemoryRouter initialEntries={[path]}>
      <ApiProvider>{children}</ApiProvider>
    </MemoryRouter>
  );
}
