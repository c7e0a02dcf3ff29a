// The stand-in server's semantic analysis of one large file (what expanding a row of the compare
// page asks): two versions of N lines with no line in common, as a text file (line counts) and
// as a structured-text program (read as a program up to a size, its lines counted beyond). For each, the time of `commit.getSemanticDiff`, and the longest
// wait of small requests (`catalog.listMachines`, one after another) sent meanwhile, against
// their wait while the server is idle. The server runs as its own process, as `make run` starts
// it, on a free port of 127.0.0.1 (no private network namespace needed). QB_BENCH_SERVER_MAIN
// names another server entry (an older tree) to measure it the same way.
import { resolve } from "node:path";
import { median, table } from "../startup/report";
import { signedInRpc, startServerProcess } from "./process";

const runs = Number(process.env.QB_BENCH_SERVER_RUNS ?? 5);
const sizes = (process.env.QB_BENCH_SERVER_LINES ?? "3000,20000,30000,40000").split(",").map(Number);
const serverMain = resolve(process.env.QB_BENCH_SERVER_MAIN ?? "server/main.ts");
const waitTargetMs = 100;

async function main() {
  const server = await startServerProcess(serverMain);
  try {
    const { rpcGet, rpcPost, auth } = await signedInRpc(server.url);
    // The longest wait of small requests sent one after another until `stop` is set.
    const probe = (state: { stop: boolean }) =>
      (async () => {
        let longest = 0;
        while (!state.stop) {
          const t0 = performance.now();
          // A connection that the server dropped while it was stuck is tried again; the wait counts from the first try.
          for (let tries = 0; ; tries++) {
            try {
              await rpcGet("catalog.listMachines", null);
              break;
            } catch (failure) {
              if (tries === 3) throw failure;
            }
          }
          longest = Math.max(longest, performance.now() - t0);
        }
        return longest;
      })();

    const rows: string[][] = [];
    let missed = false;
    await rpcGet("catalog.listMachines", null);
    {
      const idle = { stop: false };
      const waiting = probe(idle);
      await new Promise((r) => setTimeout(r, 500));
      idle.stop = true;
      rows.push(["idle server", "", "", "", (await waiting).toFixed(1)]);
    }
    for (const lines of sizes) {
      const { deviceId } = (await rpcPost("catalog.createImportTarget", { machineName: `Bench ${lines}`, deviceKind: "plc" })) as { deviceId: string };
      const version = (tag: string) => Array.from({ length: lines }, (_, i) => `    Step${i}_${tag} := Sensor${i % 97} AND NOT Fault${i % 13}; // ${tag} ${i}`).join("\n") + "\n";
      const commitIds: string[] = [];
      for (const tag of ["old", "new"]) {
        const form = new FormData();
        form.append("deviceId", deviceId);
        form.append("message", `Bench ${tag}`);
        form.append("kind", "baseline");
        const text = version(tag);
        form.append("file", new Blob([text]), "big.txt");
        form.append("file", new Blob([`PROGRAM Main\n${text}END_PROGRAM\n`]), "program.st");
        const res = await fetch(`${server.url}/api/agent/sync`, { method: "POST", headers: auth, body: form });
        commitIds.push(((await res.json()) as { commitId: string }).commitId);
      }
      const compare = (await rpcGet("commit.compare", { fromId: commitIds[0], toId: commitIds[1] })) as { files: { path: string; oldSha: string; newSha: string }[] };
      for (const file of compare.files) {
        const times: number[] = [];
        const waits: number[] = [];
        let findings = "";
        for (let run = 0; run < runs; run++) {
          const state = { stop: false };
          const t0 = performance.now();
          const call = rpcGet("commit.getSemanticDiff", { oldSha: file.oldSha, newSha: file.newSha, path: file.path });
          const waiting = probe(state);
          const answer = (await call) as { changes: { description: string }[] };
          times.push(performance.now() - t0);
          state.stop = true;
          waits.push(await waiting);
          findings = answer.changes.length === 0 ? "none" : `${answer.changes.length}: ${answer.changes[0]!.description.slice(0, 50)}`;
        }
        const wait = Math.max(...waits);
        missed ||= wait > waitTargetMs;
        rows.push([`${lines} lines, ${file.path}`, String(lines * 2), median(times).toFixed(1), findings, wait.toFixed(1)]);
      }
    }
    console.log(`\n## Semantic analysis of two versions with no line in common (median of ${runs} calls; server ${serverMain})`);
    table(["file", "lines (both)", "call ms", "findings", `longest wait of a small request meanwhile, ms (target ≤ ${waitTargetMs})`], rows);
    console.log(missed ? `longest wait: MISSED the target of ${waitTargetMs} ms` : `longest wait: target of ${waitTargetMs} ms met`);
    if (missed) process.exitCode = 1;
  } finally {
    await server.stop();
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exit(1);
});
