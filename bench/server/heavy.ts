// Large but legitimate requests to the stand-in server, and a few pathological ones: for each, the
// time of the call and how long a small request (`catalog.listPlants`) waits meanwhile, as the
// 99th percentile of 20 probes sent one after another while the large request runs (it is sent
// again when it ends before the probes do). Target: 100 ms. QB_BENCH_SERVER_MAIN names another
// server entry (an older tree) to measure it the same way.
import { Worker } from "node:worker_threads";
import { median, table } from "../startup/report";
import { percentile, serverMain, startBenchServer } from "./harness";
import { waitTargetMs } from "./semantic";

const PROBES = 20;
const ABSENT = { json: null, meta: { values: ["undefined"], v: 1 } };

// Building a large payload can keep this process busy past the server's keep-alive time, so the
// next request may go out on a connection the server has closed: that one is sent once more.
async function onLiveConnection<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (failure) {
    const code = ((failure as Error).cause as NodeJS.ErrnoException | undefined)?.code;
    if (code !== "ECONNRESET" && code !== "EPIPE" && code !== "UND_ERR_SOCKET") throw failure;
    return call();
  }
}

const p99 = (values: number[]) => percentile(values, 99);

async function main() {
  const server = await startBenchServer();
  try {
    const { token, auth } = server;
    const rpcGet = server.rpcGet;
    const rpcPost = server.rpcPost;
    const prober = new Worker(new URL("./probe-thread.mjs", import.meta.url), { workerData: { url: server.url, token } });
    const probeOnce = () =>
      new Promise<number>((resolveWait) => {
        prober.once("message", resolveWait);
        prober.postMessage("probe");
      });

    /** Runs `heavy` (again when needed) until 20 probes have been answered meanwhile. */
    const measure = async (heavy: () => Promise<string>) => {
      const waits: number[] = [];
      const times: number[] = [];
      let outcome = "";
      let running = true;
      const probing = (async () => {
        while (waits.length < PROBES) {
          waits.push(await probeOnce());
          await new Promise((r) => setTimeout(r, 10));
        }
        running = false;
      })();
      while (running) {
        const t0 = performance.now();
        outcome = await onLiveConnection(heavy);
        times.push(performance.now() - t0);
      }
      await probing;
      return { call: median(times), wait: p99(waits), outcome };
    };

    const upload = async (deviceId: string, files: [string, Blob][]) => {
      const form = new FormData();
      form.append("deviceId", deviceId);
      form.append("message", "Bench");
      form.append("kind", "baseline");
      for (const [name, blob] of files) form.append("file", blob, name);
      const res = await onLiveConnection(() => fetch(`${server.url}/api/agent/sync`, { method: "POST", headers: auth, body: form }));
      const body = (await res.json()) as { commitId?: string; error?: string };
      return { status: res.status, commitId: body.commitId ?? "", error: body.error };
    };
    const target = async (name: string) =>
      ((await rpcPost("catalog.createImportTarget", { machineName: name, deviceKind: "plc" })) as { deviceId: string }).deviceId;

    const rows: string[][] = [];
    let missed = false;
    const row = (name: string, size: string, m: { call: number; wait: number; outcome: string }) => {
      missed ||= m.wait > waitTargetMs;
      rows.push([name, size, m.call.toFixed(0), m.outcome, m.wait.toFixed(1)]);
      console.error(`  ${rows.at(-1)!.join(" | ")}`);
    };
    {
      const waits: number[] = [];
      for (let i = 0; i < PROBES; i++) waits.push(await probeOnce());
      rows.push(["idle server", "", "", "", p99(waits).toFixed(1)]);
    }

    await rpcPost("catalog.importDemoData", null);
    const bigDevice = await target("Bench big file");
    const bigFile = new Blob([Buffer.alloc(240 * 1024 * 1024, "PROGRAM Main\n")]);
    row("upload of one file", "240 MB", await measure(async () => String((await upload(bigDevice, [["big.st", bigFile]])).status)));

    const manyDevice = await target("Bench many files");
    const manyFiles = (tag: string) =>
      Array.from({ length: 100_000 }, (_, i) => [`src/unit${Math.floor(i / 1000)}/file${i}.st`, new Blob([`// ${tag} ${i}\n`.padEnd(130, "x")])] as [string, Blob]);
    const manyOld = manyFiles("old");
    let oldCommit = "";
    row("upload of 100,000 files", "13 MB", await measure(async () => {
      const r = await upload(manyDevice, manyOld);
      oldCommit = r.commitId;
      return String(r.status);
    }));
    const newCommit = (await upload(manyDevice, manyFiles("new"))).commitId;
    row("commit.get of a 100,000-file version", "", await measure(async () => {
      const c = (await rpcGet("commit.get", { id: newCommit })) as { files: unknown[] };
      return `${c.files.length} files`;
    }));
    row("commit.compare of two 100,000-file versions", "", await measure(async () => {
      const c = (await rpcGet("commit.compare", { fromId: oldCommit, toId: newCommit })) as { files: unknown[] };
      return `${c.files.length} changes`;
    }));

    const components = (await rpcGet("component.list", null)) as { id: string; name: string; lockUser: unknown; device: { machine: { id: string } } }[];
    const free = components.find((c) => c.lockUser === null && c.name === "Main Program")!;
    const crs = (await rpcGet("cr.listByMachine", { machineId: free.device.machine.id, activeOnly: true })) as { id: string }[];
    const checkinFiles = Array.from({ length: 10 }, (_, i) => ({ path: `part${i}.st`, content: `x := ${i};\n`.repeat(1_500_000) }));
    const checkinMb = (checkinFiles.reduce((n, f) => n + f.content.length, 0) / 1e6).toFixed(0);
    row("check-in", `${checkinMb} MB`, await measure(async () => {
      await rpcPost("component.checkout", { componentId: free.id });
      const r = (await rpcPost("component.checkin", { componentId: free.id, message: "Bench", crId: crs[0]!.id, files: checkinFiles })) as { versionNo: number };
      return `v${r.versionNo}`;
    }));

    const textDevice = await target("Bench text");
    const text40 = new Blob([`${"line of text ".repeat(76)}\n`.repeat(40_000)]);
    const textCommit = await upload(textDevice, [["long.txt", text40]]);
    const textFiles = ((await rpcGet("commit.get", { id: textCommit.commitId })) as { files: { sha: string }[] }).files;
    row("commit.getBlobContent of a text", "40 MB", await measure(async () => {
      const b = (await rpcGet("commit.getBlobContent", { sha: textFiles[0]!.sha })) as { content: string };
      return `${(b.content.length / 1e6).toFixed(0)} M characters`;
    }));

    const controlDevice = await target("Bench control bytes");
    const controlCommit = await upload(controlDevice, [["ctl.bin", new Blob([Buffer.alloc(90 * 1024 * 1024, 1)])]]);
    const controlSha = ((await rpcGet("commit.get", { id: controlCommit.commitId })) as { files: { sha: string }[] }).files[0]!.sha;
    row("commit.getBlobContent of U+0001 bytes", "90 MB", await measure(async () => {
      const query = encodeURIComponent(JSON.stringify({ 0: { json: { sha: controlSha } } }));
      const res = await fetch(`${server.url}/api/trpc/commit.getBlobContent?batch=1&input=${query}`, { headers: auth });
      const body = (await res.json()) as { error?: { json: { message: string } } }[];
      return `${res.status}: ${body[0]?.error?.json.message.slice(0, 40) ?? "content"}`;
    }));

    const batch = 5000;
    const batchUrl = `${server.url}/api/trpc/${Array(batch).fill("catalog.listPlants").join(",")}?batch=1&input=${encodeURIComponent(
      JSON.stringify(Object.fromEntries(Array.from({ length: batch }, (_, i) => [String(i), ABSENT]))),
    )}`;
    row(`one batch of ${batch} catalog.listPlants`, `${(batchUrl.length / 1024).toFixed(0)} KiB URL`, await measure(async () => {
      const res = await fetch(batchUrl, { headers: auth });
      return `${res.status}, ${((await res.json()) as unknown[]).length} answers`;
    }));

    for (const mb of [32, 60]) {
      row(`request headers of ${mb} MB`, "", await measure(async () => {
        try {
          const res = await fetch(`${server.url}/api/trpc/catalog.listPlants?batch=1`, { headers: { authorization: `Bearer ${token}`, "x-pad": "a".repeat(mb * 1024 * 1024) } });
          return `${res.status}`;
        } catch (failure) {
          return `failed: ${(failure as Error).cause ?? (failure as Error).message}`.slice(0, 40);
        }
      }));
    }

    console.log(`\n## Large requests and how long a small one waits meanwhile (server ${serverMain})`);
    table(["request", "size", "call ms", "answer", `catalog.listPlants wait, p99 of ${PROBES}, ms (target ≤ ${waitTargetMs})`], rows);
    console.log(missed ? `small request's wait: MISSED the target of ${waitTargetMs} ms` : `small request's wait: target of ${waitTargetMs} ms met`);
    if (missed) process.exitCode = 1;
    await prober.terminate();
  } finally {
    await server.stop();
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exit(1);
});
