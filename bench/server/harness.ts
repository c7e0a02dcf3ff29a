// Starts the stand-in server as its own process, as `make run` does, on a free port of 127.0.0.1,
// signs in and offers the calls the server benches make, with the wait of small requests while
// a heavy one runs. QB_BENCH_SERVER_MAIN names another server entry (an older tree) to measure
// it the same way.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const serverMain = resolve(process.env.QB_BENCH_SERVER_MAIN ?? "server/main.ts");

export interface BenchServer {
  url: string;
  /** The signed-in operator's token, and the header that carries it. */
  token: string;
  auth: { Authorization: string };
  rpcGet(name: string, input: unknown): Promise<unknown>;
  rpcPost(name: string, input: unknown): Promise<unknown>;
  /** Uploads one version of a device's files as a baseline commit and answers its id. */
  upload(deviceId: string, files: Record<string, string>): Promise<string>;
  stop(): Promise<void>;
}

export async function startBenchServer(): Promise<BenchServer> {
  const dataDir = mkdtempSync(join(tmpdir(), "qb-bench-server-"));
  const child = spawn(process.execPath, ["--import", "tsx", serverMain], {
    env: { ...process.env, QB_HOST: "127.0.0.1", QB_PORT: "0", QB_DATA_DIR: dataDir, QB_DEMO_PASSWORD: "demo1234", QB_DEMO_USERS: "" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise<string>((resolveUrl, reject) => {
    let out = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      const found = /listening on (http:\/\/\S+)/.exec(out);
      if (found) resolveUrl(found[1]!);
    });
    child.once("exit", (code) => reject(new Error(`the server ended with ${code}: ${out}`)));
  });
  const stop = async () => {
    child.kill("SIGTERM");
    await new Promise((r) => child.once("exit", r));
    rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    const signIn = await fetch(`${url}/api/auth/desktop-login`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ email: "operator@quillbrace.example", password: "demo1234" }),
    });
    const { token } = (await signIn.json()) as { token: string };
    const auth = { Authorization: `Bearer ${token}` };
    // A kept-alive connection that the server dropped while it was stuck is tried again (an old
    // tree's server gets stuck); the caller's time counts from the first try.
    const send = async (url: string, init: RequestInit) => {
      for (let tries = 0; ; tries++) {
        try {
          return await fetch(url, init);
        } catch (failure) {
          if (tries === 3) throw failure;
        }
      }
    };
    const unwrap = async (name: string, res: Response) => {
      const body = (await res.json()) as { result?: { data: { json: unknown } } }[];
      if (!body[0]?.result) throw new Error(`${name}: ${JSON.stringify(body).slice(0, 300)}`);
      return body[0].result.data.json;
    };
    return {
      url,
      token,
      auth,
      stop,
      rpcGet: async (name, input) => {
        const query = encodeURIComponent(JSON.stringify({ 0: { json: input } }));
        return unwrap(name, await send(`${url}/api/trpc/${name}?batch=1&input=${query}`, { headers: auth }));
      },
      rpcPost: async (name, input) =>
        unwrap(
          name,
          await send(`${url}/api/trpc/${name}?batch=1`, {
            method: "POST",
            headers: { ...auth, "content-type": "application/json" },
            body: JSON.stringify({ 0: { json: input } }),
          }),
        ),
      upload: async (deviceId, files) => {
        const form = new FormData();
        form.append("deviceId", deviceId);
        form.append("message", "Bench version");
        form.append("kind", "baseline");
        for (const [path, text] of Object.entries(files)) form.append("file", new Blob([text]), path);
        const res = await fetch(`${url}/api/agent/sync`, { method: "POST", headers: auth, body: form });
        const answer = (await res.json()) as { commitId?: string; error?: string };
        if (!answer.commitId) throw new Error(`upload: ${res.status} ${JSON.stringify(answer)}`);
        return answer.commitId;
      },
    };
  } catch (failure) {
    await stop();
    throw failure;
  }
}

/** The p-th percentile (nearest rank) of values. */
export function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.ceil((p / 100) * sorted.length) - 1)]!;
}

/**
 * Runs `heavy` again and again while `probes` small requests (`catalog.listPlants`) go one after
 * another; answers each probe's wait and each finished heavy call's time and last answer.
 */
export async function waitsWhile<T>(server: BenchServer, heavy: () => Promise<T>, probes = 20): Promise<{ waits: number[]; calls: number[]; answer: T }> {
  const calls: number[] = [];
  let answer: T | undefined;
  let stop = false;
  const load = (async () => {
    do {
      const t0 = performance.now();
      answer = await heavy();
      calls.push(performance.now() - t0);
    } while (!stop);
  })();
  // A failing heavy call is told by `await load` below, not as an unhandled rejection meanwhile.
  load.catch(() => {});
  // Let the heavy call reach the server before the first probe.
  await new Promise((r) => setTimeout(r, 20));
  const waits: number[] = [];
  for (let i = 0; i < probes; i++) {
    const t0 = performance.now();
    await server.rpcGet("catalog.listPlants", null);
    waits.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 10));
  }
  stop = true;
  await load;
  return { waits, calls, answer: answer! };
}
