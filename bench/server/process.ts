// The stand-in server as its own process, as `make run` starts it, on a free port of 127.0.0.1,
// with a signed-in operator and the two RPC request forms.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export async function startServerProcess(serverMain: string) {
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
  return {
    url,
    stop: async () => {
      child.kill("SIGTERM");
      await new Promise((r) => child.once("exit", r));
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function signedInRpc(url: string) {
  const signIn = await fetch(`${url}/api/auth/desktop-login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email: "operator@quillbrace.example", password: "demo1234" }),
  });
  const { token } = (await signIn.json()) as { token: string };
  const auth = { Authorization: `Bearer ${token}` };
  const unwrap = async (name: string, res: Response) => {
    const body = (await res.json()) as { result?: { data: { json: unknown } }; error?: unknown }[];
    if (!body[0]?.result) throw new Error(`${name}: ${JSON.stringify(body).slice(0, 300)}`);
    return body[0].result.data.json;
  };
  const rpcGet = async (name: string, input: unknown) => {
    const query = encodeURIComponent(JSON.stringify({ 0: { json: input } }));
    return unwrap(name, await fetch(`${url}/api/trpc/${name}?batch=1&input=${query}`, { headers: auth }));
  };
  const rpcPost = async (name: string, input: unknown) => {
    const res = await fetch(`${url}/api/trpc/${name}?batch=1`, {
      method: "POST",
      headers: { ...auth, "content-type": "application/json" },
      body: JSON.stringify({ 0: { json: input } }),
    });
    return unwrap(name, res);
  };
  return { token, auth, rpcGet, rpcPost };
}
