// The stand-in server on the development port with its demo data, and a window signed in to it.
import { createTRPCClient, httpBatchLink } from "@trpc/client";
import superjson from "superjson";
import type { AppRouter } from "../../server/src/router";
import { startServer, type RunningServer, type ServerOptions } from "../../server/src/server";
import { DEFAULT_DEMO_PASSWORD, DEFAULT_OPERATOR_EMAIL } from "../../server/src/settings";
import { pageOrigin } from "./harness";
import type { Session } from "./webdriver";

export type Client = ReturnType<typeof createTRPCClient<AppRouter>>;

export interface DemoServer {
  server: RunningServer;
  client: Client;
}

/** A client of the server signed in as one of its users (the demo operator unless named). */
export async function clientOf(server: RunningServer, email = DEFAULT_OPERATOR_EMAIL): Promise<Client> {
  const response = await fetch(`${server.url}/api/auth/desktop-login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password: DEFAULT_DEMO_PASSWORD }),
  });
  const { token } = (await response.json()) as { token: string };
  return createTRPCClient<AppRouter>({
    links: [httpBatchLink({ url: `${server.url}/api/trpc`, transformer: superjson, headers: () => ({ Authorization: `Bearer ${token}` }) })],
  });
}

/** The stand-in on the development port: the permission set admits the local server on port 3000 only. */
export function startDevServer(options: ServerOptions): Promise<RunningServer> {
  return startServer({ host: "127.0.0.1", port: 3000, log: () => {}, ...options });
}

export async function startDemoServer(
  options: Pick<ServerOptions, "onRequest" | "uploadLimitBytes"> = {},
  { withDemoData = true } = {},
): Promise<DemoServer> {
  const server = await startDevServer({ dbPath: ":memory:", ...options });
  const client = await clientOf(server);
  if (withDemoData) await client.catalog.importDemoData.mutate();
  return { server, client };
}

/** A demo machine's newest commit of one component and kind, with its parent's id. */
export async function demoCommit(client: Client, machineName: string, componentName: string, kind: string) {
  const machine = (await client.catalog.listMachines.query()).find((m) => m.name === machineName);
  if (!machine) throw new Error(`no demo machine ${machineName}`);
  const { items } = await client.commit.listByMachine.query({ machineId: machine.id, limit: 100 });
  const found = items.find((c) => c.component.name === componentName && c.kind === kind);
  if (!found) throw new Error(`no ${kind} commit of ${componentName} on ${machineName}`);
  const commit = await client.commit.get.query({ id: found.id });
  if (!commit.parentCommit) throw new Error(`the ${kind} commit of ${componentName} has no parent`);
  return { id: commit.id, parentId: commit.parentCommit.id };
}

export function compareUrl(commit: { id: string; parentId: string }) {
  return `${pageOrigin}/commits/${commit.id}/compare?to=${commit.parentId}`;
}

/** Signs the window in as the demo operator against the development server. */
export async function signIn(session: Session) {
  await session.waitForUrl((url) => url === `${pageOrigin}/login`);
  await session.type("#signin-email", DEFAULT_OPERATOR_EMAIL);
  await session.type("#signin-password", DEFAULT_DEMO_PASSWORD);
  await session.click("button[aria-expanded]");
  // Clear the default server first (backspaces), then type the development one.
  await session.type("input[aria-label=Server]", "\uE003".repeat(60) + "http://localhost:3000");
  await session.click("button[type=submit]");
  await session.waitForUrl((url) => url === `${pageOrigin}/dashboard`);
}

/** Polls a script in the page until it returns something other than null. */
export async function waitForValue<T>(session: Session, script: string, what: string, timeoutMs = 10_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await session.execute<T | null>(script);
    if (value !== null) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
