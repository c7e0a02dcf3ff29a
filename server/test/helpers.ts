import { createTRPCClient, httpBatchLink, TRPCClientError } from "@trpc/client";
import superjson from "superjson";
import { expect } from "vitest";
import type { AppRouter } from "../src/router.js";
import { startServer, type RunningServer, type ServerOptions } from "../src/server.js";
import type { AuthUser } from "../src/types.js";

export const PASSWORD = "test-password";
export const SIGNING_KEY = "k".repeat(48);
export const OPERATOR = "operator@quillbrace.example";
export const REVIEWER = "reviewer@quillbrace.example";
export const ADMIN = "admin@quillbrace.example";

export function start(options: ServerOptions = {}): Promise<RunningServer> {
  return startServer({
    port: 0,
    dbPath: ":memory:",
    signingKey: SIGNING_KEY,
    demoPassword: PASSWORD,
    log: () => {},
    // One thread for queries is enough for a test, and many servers start at once.
    readers: 1,
    ...options,
  });
}

export async function login(server: RunningServer, email: string, password = PASSWORD) {
  const res = await fetch(`${server.url}/api/auth/desktop-login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password }),
  });
  return { status: res.status, body: (await res.json()) as { token: string; user: AuthUser; error?: string } };
}

export type Client = ReturnType<typeof createTRPCClient<AppRouter>>;

export function rpcClient(server: RunningServer, token: string | null): Client {
  return createTRPCClient<AppRouter>({
    links: [
      httpBatchLink({
        url: `${server.url}/api/trpc`,
        transformer: superjson,
        headers: () => (token ? { Authorization: `Bearer ${token}` } : {}),
      }),
    ],
  });
}

/** A signed-in client, with the user it belongs to. */
export async function signedIn(server: RunningServer, email = OPERATOR) {
  const { body } = await login(server, email);
  return { client: rpcClient(server, body.token), user: body.user, token: body.token };
}

/** Awaits a failing call and answers its tRPC error code and message. */
export async function rpcError(call: Promise<unknown>): Promise<{ code: string; httpStatus: number; message: string }> {
  try {
    await call;
  } catch (err) {
    expect(err).toBeInstanceOf(TRPCClientError);
    const e = err as TRPCClientError<AppRouter>;
    return { code: e.data?.code ?? "", httpStatus: e.data?.httpStatus ?? 0, message: e.message };
  }
  throw new Error("expected the call to fail");
}

/** The superjson form of an absent input, as the client sends it. */
export const ABSENT = { json: null, meta: { values: ["undefined"], v: 1 } };

/** Percent-encodes everything but ASCII letters, digits and - _ . ! ~ * ' ( ). */
export const encodeInput = (value: unknown) => encodeURIComponent(JSON.stringify(value));

export async function demoMachine(client: Client, name: string) {
  const machines = await client.catalog.listMachines.query();
  const machine = machines.find((m) => m.name === name);
  if (!machine) throw new Error(`no demo machine ${name}`);
  return machine;
}

/** The form the import dialog sends to /api/agent/sync. */
export function importForm(deviceId: string, machineName: string, files: [string, string | Uint8Array<ArrayBuffer>][]): FormData {
  const form = new FormData();
  form.append("deviceId", deviceId);
  form.append("message", `Desktop import — ${machineName}`);
  form.append("kind", "baseline");
  for (const [name, content] of files) form.append("file", new Blob([content], { type: "application/octet-stream" }), name);
  return form;
}
