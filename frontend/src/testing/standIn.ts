// A fresh stand-in server for one test, started by the run's control server: its own empty
// in-memory database, the demo accounts, and the demo dataset when asked for. Arranging data and
// looking ids up go through the server's own procedures, as any client's would.
import superjson from "superjson";
import { afterAll, beforeAll, inject } from "vitest";

export type Account = "operator" | "reviewer";

export interface SignedIn {
  token: string;
  user: { id: string; name: string; email: string; roles: string[] };
}

export interface StandIn {
  url: string;
  signIn(account?: Account): Promise<SignedIn>;
  /** A procedure's answer, called as `account`; fails with the server's message. */
  query<T = unknown>(path: string, input?: unknown, account?: Account): Promise<T>;
  mutate<T = unknown>(path: string, input?: unknown, account?: Account): Promise<T>;
  end(): Promise<void>;
}

const emails: Record<Account, string> = { operator: inject("standInEmail"), reviewer: inject("standInReviewerEmail") };

export async function freshStandIn({ demo = false }: { demo?: boolean } = {}): Promise<StandIn> {
  const control = inject("standInControl");
  const started = (await (await fetch(control, { method: "POST" })).json()) as { url?: string; error?: string };
  if (!started.url) throw new Error(`no fresh stand-in: ${started.error}`);
  const url = started.url;
  const sessions = new Map<Account, Promise<SignedIn>>();

  function signIn(account: Account = "operator"): Promise<SignedIn> {
    if (!sessions.has(account)) {
      sessions.set(
        account,
        fetch(`${url}/api/auth/desktop-login`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ email: emails[account], password: inject("standInPassword") }),
        }).then(async (response) => {
          if (!response.ok) throw new Error(`sign-in as ${account} failed: ${await response.text()}`);
          return (await response.json()) as SignedIn;
        }),
      );
    }
    return sessions.get(account)!;
  }

  async function call<T>(kind: "query" | "mutation", path: string, input: unknown, account: Account): Promise<T> {
    const { token } = await signIn(account);
    const envelope = JSON.stringify(superjson.serialize(input));
    const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
    const response =
      kind === "query"
        ? await fetch(`${url}/api/trpc/${path}?input=${encodeURIComponent(envelope)}`, { headers })
        : await fetch(`${url}/api/trpc/${path}`, { method: "POST", headers: { ...headers, "Content-Type": "application/json" }, body: envelope });
    const answer = (await response.json()) as { result?: { data: Parameters<typeof superjson.deserialize>[0] }; error?: { json?: { message?: string } } };
    if (!answer.result) throw new Error(answer.error?.json?.message ?? `${path} failed (${response.status})`);
    return superjson.deserialize<T>(answer.result.data);
  }

  const standIn: StandIn = {
    url,
    signIn,
    query: (path, input, account = "operator") => call("query", path, input, account),
    mutate: (path, input, account = "operator") => call("mutation", path, input, account),
    async end() {
      await fetch(`${control}?url=${encodeURIComponent(url)}`, { method: "DELETE" });
    },
  };
  if (demo) await standIn.mutate("catalog.importDemoData");
  return standIn;
}

/**
 * A stand-in of the enclosing file's or `describe` block's own, started before its tests and
 * ended after them. The object answers for the stand-in once it has started.
 */
export function standInForTests(options: { demo?: boolean } = {}): StandIn {
  let started: StandIn | undefined;
  beforeAll(async () => {
    started = await freshStandIn(options);
  });
  afterAll(() => started?.end());
  const ready = (): StandIn => {
    if (!started) throw new Error("the stand-in is used before its tests have started");
    return started;
  };
  return {
    get url() {
      return ready().url;
    },
    signIn: (account) => ready().signIn(account),
    query: <T>(path: string, input?: unknown, account?: Account) => ready().query<T>(path, input, account),
    mutate: <T>(path: string, input?: unknown, account?: Account) => ready().mutate<T>(path, input, account),
    end: () => ready().end(),
  };
}

export function isStandIn(server: object): server is StandIn {
  return "signIn" in server && "url" in server;
}

/** The id of the demo machine with `code`. */
export async function machineIdOf(standIn: StandIn, code: string): Promise<string> {
  const machines = await standIn.query<{ id: string; code: string }[]>("catalog.listMachines");
  const found = machines.find((machine) => machine.code === code);
  if (!found) throw new Error(`no machine ${code} on the stand-in`);
  return found.id;
}

/** The id of the component `name` of the machine `machineId`. */
export async function componentIdOf(standIn: StandIn, machineId: string, name: string): Promise<string> {
  const components = await standIn.query<{ id: string; name: string; device: { machine: { id: string } } }[]>("component.list");
  const found = components.find((component) => component.name === name && component.device.machine.id === machineId);
  if (!found) throw new Error(`no component ${name} on machine ${machineId}`);
  return found.id;
}
