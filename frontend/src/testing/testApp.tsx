// Test helpers: a page with a fake shell bridge and a fake server behind platformFetch, loaded as
// fresh modules (the auth modules remember things between calls). Test files must mock
// "../native/platformFetch" themselves, with `vi.fn()`.
import superjson from "superjson";
import { vi } from "vitest";
import { installFakeShell, makeToken, type FakeShell } from "./fakeShell";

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

export interface LoadedPage {
  shell: FakeShell;
  server: FakeServer;
  app: typeof import("../app/App");
  layout: typeof import("../app/AppLayout");
  gate: typeof import("../app/AuthGate");
  theme: typeof import("../app/ThemeProvider");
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
  fetchMock.mockImplementation(async (url: string | URL | Request, init?: RequestInit) => answer(server, String(url), init));
  return {
    shell,
    server,
    app: await import("../app/App"),
    layout: await import("../app/AppLayout"),
    gate: await import("../app/AuthGate"),
    theme: await import("../app/ThemeProvider"),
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
