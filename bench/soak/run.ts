// A long run of the real shell (the test host under WebDriver) against the stand-in server:
// 100,000 sequential invokes of mixed commands, 2,000 HTTP requests with 50 in flight through
// platformFetch, and 500 calls with a wrong invoke key. Every answer is checked; the PSS of the
// shell's process tree at the end must stay within 10 % of its level after the first 1,000
// calls, and the wrong-key calls must not pile up. Run inside scripts/with-session (and
// `unshare -n`: the server takes port 3000).
import { join } from "node:path";
import { build } from "esbuild";
import { launch, removeHome, repoRoot, type Launch } from "../../e2e/lib/harness";
import { startServer } from "../../server/src/server";
import { anonByProcess, sampleTree, shellPid, treeAnonMb, treePssMb } from "../startup/process_tree";
import { ratioLine, table } from "../startup/report";

const invokes = Number(process.env.QB_SOAK_INVOKES ?? 100_000);
const requests = Number(process.env.QB_SOAK_REQUESTS ?? 2_000);
const inFlight = 50;
const wrongKeyCalls = 500;
const chunk = 1_000; // invokes per round and WebDriver script (well inside its 30 s limit)
const pssTarget = 1.1;
// Both levels are taken after the same quiet time, once the shell has settled.
const settleMs = 3000;
const settle = () => new Promise((r) => setTimeout(r, settleMs));

// The page's bundle keeps platformFetch to itself; the bench bundles it on its own.
async function fetchBundle(): Promise<string> {
  const result = await build({
    stdin: { contents: `export { platformFetch } from "./platformFetch.ts";`, resolveDir: join(repoRoot, "frontend/src/native"), loader: "ts" },
    bundle: true, write: false, format: "iife", globalName: "__qbSoakModule",
    footer: { js: "window.__qbSoak = __qbSoakModule;" }, logLevel: "silent",
  });
  return result.outputFiles[0].text;
}

// `count` calls from `from` on, one after another, each command in turn; answers how many
// answers were wrong, with the first of them.
const invokeScript = `
  const [from, count, dataDir, done] = arguments;
  const ipc = window.__QUILLBRACE_IPC__;
  (async () => {
    if (window.__qbStore === undefined) window.__qbStore = await ipc.invoke("plugin:store|load", { path: "soak.json" });
    const rid = window.__qbStore;
    let wrong = 0, first = "";
    const expect = (i, what, got, want) => {
      if (JSON.stringify(got) === JSON.stringify(want)) return;
      wrong++; if (!first) first = i + " " + what + ": " + JSON.stringify(got);
    };
    for (let i = from; i < from + count; i++) {
      switch (i % 6) {
        case 0: expect(i, "resolve", await ipc.invoke("plugin:path|resolve_directory", { directory: 14 }), dataDir); break;
        case 1: expect(i, "set", await ipc.invoke("plugin:store|set", { rid, key: "k" + (i % 50), value: { i, tags: ["a", i] } }), null); break;
        case 2: expect(i, "get", await ipc.invoke("plugin:store|get", { rid, key: "k" + ((i - 1) % 50) }), [{ i: i - 1, tags: ["a", i - 1] }, true]); break;
        case 3: expect(i, "delete", await ipc.invoke("plugin:store|delete", { rid, key: "gone" }), false); break;
        case 4: expect(i, "refused", await ipc.invoke("plugin:fs|remove", { path: "/x" }).catch(String), "Command plugin:fs|remove not allowed by ACL"); break;
        case 5: expect(i, "missing", await ipc.invoke("plugin:store|set", { rid, key: "k" }).catch(String),
                       "invalid args \`value\` for command \`set\`: command set missing required key value"); break;
      }
    }
    await ipc.invoke("plugin:store|save", { rid });
    return { wrong, first };
  })().then(done, (e) => done({ wrong: -1, first: String(e) }));`;

// `count` requests with at most 50 in flight, each read to its end and checked.
const httpScript = `
  const [count, limit, token, done] = arguments;
  const { platformFetch } = window.__qbSoak;
  const url = "http://localhost:3000/api/trpc/catalog.listPlants?batch=1&input=" + encodeURIComponent(JSON.stringify({ 0: { json: null } }));
  let next = 0, wrong = 0, first = "";
  const one = async () => {
    while (next < count) {
      next++;
      try {
        const response = await platformFetch(url, { headers: { Authorization: "Bearer " + token } });
        const body = await response.json();
        if (response.status !== 200 || !Array.isArray(body) || !body[0].result) throw new Error(response.status + " " + JSON.stringify(body).slice(0, 200));
      } catch (error) { wrong++; if (!first) first = String(error); }
    }
  };
  Promise.all(Array.from({ length: limit }, one)).then(() => done({ wrong, first }));`;

// Calls with a wrong key get no answer; the shell lets each go at once, unread.
const wrongKeyScript = `
  const [count] = arguments;
  const tally = (window.__qbWrong ??= { sent: 0, ended: 0, answered: 0 });
  for (let i = 0; i < count; i++, tally.sent++) {
    fetch("ipc://localhost/plugin:path|resolve_directory", { method: "POST", body: JSON.stringify({ directory: 14 }),
      headers: { "Content-Type": "application/json", "X-QB-Callback": String(9e8 + 2 * tally.sent),
                 "X-QB-Error": String(9e8 + 2 * tally.sent + 1), "X-QB-Invoke-Key": "this is not the key!" } })
      .then(() => { tally.answered++; }, () => { tally.ended++; });
  }`;

// PSS in MB of each kind of process in the tree ("shell" for the shell's own).
function byProcess(root: number): Map<string, number> {
  return new Map([...sampleTree(root).parts].filter(([name]) => !name.endsWith(" shmem")));
}

async function signIn(): Promise<string> {
  const response = await fetch("http://127.0.0.1:3000/api/auth/desktop-login", {
    method: "POST", headers: { "content-type": "application/json" },
    body: JSON.stringify({ email: "operator@quillbrace.example", password: process.env.QB_DEMO_PASSWORD ?? "demo1234" }),
  });
  const body = (await response.json()) as { token?: string };
  if (!body.token) throw new Error(`sign-in answered ${response.status} ${JSON.stringify(body)}`);
  return body.token;
}

async function main() {
  const server = await startServer({ host: "127.0.0.1", port: 3000, dbPath: ":memory:" });
  let app: Launch | undefined;
  try {
    const token = await signIn();
    app = await launch();
    const pid = shellPid(app.home);
    await app.session.execute(await fetchBundle());
    const problems: string[] = [];
    const run = async (from: number, count: number) => {
      const answer = await app!.session.executeAsync<{ wrong: number; first: string }>(invokeScript, [from, count, app!.dataDir]);
      if (answer.wrong !== 0) problems.push(`invokes ${from}…${from + count}: ${answer.wrong} wrong, first ${answer.first}`);
    };

    // The HTTP requests and wrong-key calls come in bursts between rounds of invokes, the first
    // burst right after the first round, so the baseline has met every kind of call once.
    const rounds = Math.ceil(invokes / chunk);
    const bursts = 20;
    const every = Math.max(1, Math.floor(rounds / bursts));
    const http = { wrong: 0, first: "", ms: 0 };
    let baseline = 0;
    let baselineAnon = 0;
    const samples: [number, Map<string, number>, Map<string, number>][] = [];
    const started = Date.now();
    for (let round = 0, done = 0, burst = 0; done < invokes; round++) {
      const count = Math.min(chunk, invokes - done);
      await run(done, count);
      done += count;
      if (round % every === 0 && burst < bursts) {
        const share = (total: number) => Math.floor(total / bursts) + (burst < total % bursts ? 1 : 0);
        const t0 = Date.now();
        const answer = await app.session.executeAsync<{ wrong: number; first: string }>(httpScript, [share(requests), inFlight, token]);
        http.ms += Date.now() - t0;
        http.wrong += answer.wrong;
        http.first ||= answer.first;
        await app.session.execute(wrongKeyScript, [share(wrongKeyCalls)]);
        burst++;
      }
      if (round === 0) {
        await settle();
        baseline = treePssMb(pid);
        baselineAnon = treeAnonMb(pid);
      }
      if (round === 0 || done % 10_000 === 0) samples.push([done, byProcess(pid), anonByProcess(pid)]);
    }
    await settle();
    const wrongKey = await app.session.execute<{ sent: number; ended: number; answered: number }>("return window.__qbWrong");
    const end = treePssMb(pid);
    const endAnon = treeAnonMb(pid);
    const seconds = (Date.now() - started) / 1000;
    if (http.wrong !== 0) problems.push(`HTTP: ${http.wrong} of ${requests} wrong, first ${http.first}`);
    if (wrongKey.answered) problems.push(`${wrongKey.answered} wrong-key calls were answered`);
    const held = wrongKey.sent - wrongKey.ended - wrongKey.answered;

    console.log(`\n## Soak: ${invokes} invokes, ${requests} HTTP requests (${inFlight} in flight), ${wrongKey.sent} wrong-key calls`);
    table(
      ["", "value"],
      [
        ["whole run", `${seconds.toFixed(1)} s`],
        ["HTTP requests", `${(http.ms / 1000).toFixed(1)} s, ${http.wrong} wrong`],
        [`PSS of the process tree after the first round (${chunk} invokes, one burst)`, `${baseline.toFixed(1)} MB`],
        ["PSS of the process tree at the end", `${end.toFixed(1)} MB`],
        ["its anonymous part after the first round → at the end", `${baselineAnon.toFixed(1)} → ${endAnon.toFixed(1)} MB`],
        ["wrong-key calls ended without an answer", `${wrongKey.ended}`],
        ["wrong-key calls still held (none is)", `${held}`],
      ],
    );
    ratioLine("PSS end ÷ after the first round", end / baseline, pssTarget);
    console.log(`its anonymous part: ${(endAnon / baselineAnon).toFixed(2)}×`);
    const names = [...samples[samples.length - 1][1].keys()].sort();
    const perProcess = (pick: (sample: (typeof samples)[number]) => Map<string, number>) =>
      samples.map((sample) => [String(sample[0]), ...names.map((n) => (pick(sample).get(n) ?? 0).toFixed(1))]);
    console.log("\nPSS in MB by process, after so many invokes");
    table(["invokes", ...names], perProcess((sample) => sample[1]));
    // The libraries' share of PSS moves with the other programs that map them (other WebKit
    // processes on the machine); the anonymous part does not.
    console.log("\nIts anonymous part");
    table(["invokes", ...names], perProcess((sample) => sample[2]));
    if (held > 0) problems.push(`${held} wrong-key calls still held`);
    if (problems.length) {
      for (const problem of problems) console.log(`WRONG: ${problem}`);
      process.exitCode = 1;
    }
  } finally {
    await app?.stop();
    if (app) removeHome(app.home);
    await server.close();
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exit(1);
});
