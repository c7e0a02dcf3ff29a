// Test helpers: a page with a fake shell bridge and a fake server behind platformFetch, loaded as
// fresh modules (the auth modules remember things between calls). Test files must mock
// "../native/platformFetch" themselves, with `vi.fn()`.
import { vi } from "vitest";
import { installFakeShell, makeToken, type FakeShell } from "../auth/testShell";

export const base = "http://catalog.example";

/** A value, or a function of the call's input (as the envelope's `json`). */
export type Answer = unknown | ((input: unknown) => unknown);

export interface FakeServer {
  /** The answer of each procedure; a thrown error answers that call with an RPC error. */
  procedures: Record<string, Answer>;
  /** When set, the connection probe and every RPC request fail with this native text. */
  unreachable: string | undefined;
  /** While set, the connection probe waits for it. */
  probeGate: Promise<void> | undefined;
  /** The procedures of every RPC request, one list per request. */
  batches: string[][];
  /** Every query call with its input envelope, in order. */
  calls: { name: string; input: unknown }[];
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
    loginUser: { id: "u2", name: "Rita Reviewer", roles: ["reviewer"] },
  };
}

export function validToken() {
  return makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 });
}

async function answer(server: FakeServer, url: string): Promise<Response> {
  const { pathname, searchParams } = new URL(url);
  if (pathname === "/api/auth/desktop-login") return json({ token: validToken(), user: server.loginUser });
  if (server.unreachable !== undefined) throw server.unreachable;
  const names = pathname.replace(/^\/api\/trpc\//, "").split(",");
  if (!searchParams.has("batch")) {
    await server.probeGate;
    return json({});
  }
  server.batches.push(names);
  const inputs = JSON.parse(searchParams.get("input") ?? "{}") as Record<string, { json?: unknown } | undefined>;
  return json(
    names.map((name, i) => {
      const input = inputs[String(i)];
      server.calls.push({ name, input });
      try {
        const value = server.procedures[name];
        const data = typeof value === "function" ? (value as (input: unknown) => unknown)(input?.json) : value;
        return { result: { data: { json: data ?? null } } };
      } catch (failure) {
        const message = failure instanceof Error ? failure.message : String(failure);
        return { error: { json: { message, code: -32603, data: { code: "INTERNAL_SERVER_ERROR", httpStatus: 500 } } } };
      }
    }),
  );
}

export interface LoadedPage {
  shell: FakeShell;
  server: FakeServer;
  app: typeof import("./App");
  layout: typeof import("./AppLayout");
  gate: typeof import("./AuthGate");
  theme: typeof import("./ThemeProvider");
  auth: typeof import("../auth/AuthProvider");
  rpc: typeof import("../auth/rpcApi");
}

/** A signed-in start (with `user`), or a start with nothing stored (`user` undefined). */
export async function loadPage(server: FakeServer, user: Record<string, unknown> | undefined): Promise<LoadedPage> {
  const shell = installFakeShell(user ? { apiBaseUrl: base, token: "", user } : { apiBaseUrl: base });
  if (user) shell.memory.token = shell.protectedForm(validToken());
  vi.resetModules();
  const { platformFetch } = await import("../native/platformFetch");
  const fetchMock = vi.mocked(platformFetch);
  fetchMock.mockReset();
  fetchMock.mockImplementation(async (url: string | URL | Request) => answer(server, String(url)));
  return {
    shell,
    server,
    app: await import("./App"),
    layout: await import("./AppLayout"),
    gate: await import("./AuthGate"),
    theme: await import("./ThemeProvider"),
    auth: await import("../auth/AuthProvider"),
    rpc: await import("../auth/rpcApi"),
  };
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
