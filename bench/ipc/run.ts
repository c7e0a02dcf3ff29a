// The invoke bridge against the platform's floor, measured from the real page in the real shell
// (the test host under WebDriver): round trips of tiny calls, a 50 MiB raw result and a 20 MiB raw
// request body, each through the web-process side channel and through the IPC scheme in the same
// run, next to a bare fetch of the same shape to the asset scheme, which answers from the embedded
// table without key check, authority or service. Run inside scripts/with-session.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, pageOrigin, removeHome, repoRoot, type Launch } from "../../e2e/lib/harness";
import { median, ratioLine, table } from "../startup/report";

const calls = Number(process.env.QB_BENCH_IPC_CALLS ?? 1000);
// The page's clock ticks in whole milliseconds (performance.now() is coarsened), far coarser than
// one call, so calls are timed in batches long enough for a tick to matter little; a batch's
// duration over its size is one sample. The kinds take turns batch by batch.
const batch = 50;
const warmupCalls = 50;
const MiB = 1024 * 1024;
const resultBytes = 50 * MiB;
const bodyBytes = 20 * MiB;
const bulkRuns = Number(process.env.QB_BENCH_IPC_BULK_RUNS ?? 7);
const target = 1.3;
// The side channel's time as a share of the scheme's: at least 8× faster for the result, 4× for the body.
const sideTargets = { result: 1 / 8, body: 1 / 4 };
const transports = ["side", "scheme"] as const;
// read_file of small files by the side channel: at most a small invoke plus the bytes at the bulk rate.
const readSizes = [{ name: "4 KiB", bytes: 4 * 1024 }, { name: "64 KiB", bytes: 64 * 1024 }, { name: "1 MiB", bytes: MiB }];
const readTarget = 1.25;

// The floor's small request fetches the smallest file of dist/ (index.html, about the size of a
// path reply) with the invoke call's POST body and headers; its big one posts the 10 MB to an
// address the asset scheme answers with the page, ignoring the body (the 20 MiB here).
function smallestFile(): { path: string; bytes: number } {
  const dist = join(repoRoot, "dist");
  const files = [
    { path: "/index.html", bytes: statSync(join(dist, "index.html")).size },
    ...readdirSync(join(dist, "assets")).map((name) => ({
      path: `/assets/${name}`,
      bytes: statSync(join(dist, "assets", name)).size,
    })),
  ];
  files.sort((a, b) => a.bytes - b.bytes);
  return files[0];
}

// Runs `count` calls of one kind one after the other; answers the time of the whole run in ms.
const roundTripScript = `
  const [kind, count, floorUrl, readPaths, done] = arguments;
  const ipc = window.__QUILLBRACE_IPC__;
  const number = () => String(crypto.getRandomValues(new Uint32Array(1))[0]);
  const shaped = () => ({ method: "POST", body: JSON.stringify({ directory: 14 }),
    headers: { "Content-Type": "application/json", "X-QB-Callback": number(), "X-QB-Error": number(),
               "X-QB-Invoke-Key": "00000000000000000000" } });
  const once = {
    side: () => ipc.invokeVia("side", "plugin:path|resolve_directory", { directory: 14 }),
    scheme: () => ipc.invokeVia("scheme", "plugin:path|resolve_directory", { directory: 14 }),
    floor: async () => {
      const response = await fetch(floorUrl, shaped());
      await response.arrayBuffer();
      if (!response.ok) throw new Error("floor answered " + response.status);
    },
    read4: () => ipc.invokeVia("side", "plugin:fs|read_file", { path: readPaths[0] }),
    read64: () => ipc.invokeVia("side", "plugin:fs|read_file", { path: readPaths[1] }),
    read1024: () => ipc.invokeVia("side", "plugin:fs|read_file", { path: readPaths[2] }),
    floorGet: async () => {
      const response = await fetch(floorUrl);
      await response.arrayBuffer();
    },
  }[kind];
  (async () => {
    const start = performance.now();
    for (let i = 0; i < count; i++) await once();
    return performance.now() - start;
  })().then((ms) => done({ ms }), (error) => done({ error: String(error) }));`;

// One bulk call of `kind`: a raw result (read_file of the 50 MiB file), a raw body (write_text_file
// of 20 MiB) or the floor's POST of those 20 MiB; `digest` also answers the result's SHA-256 (untimed).
const bulkScript = `
  const [kind, via, path, size, digest, done] = arguments;
  const ipc = window.__QUILLBRACE_IPC__;
  window.__benchBody = window.__benchBody || (() => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 255;
    return bytes;
  })();
  const body = window.__benchBody;
  const send = {
    result: () => ipc.invokeVia(via, "plugin:fs|read_file", { path }),
    body: () => ipc.invokeVia(via, "plugin:fs|write_text_file", body, {
      headers: { path: encodeURIComponent("bench-body.bin"), options: JSON.stringify({ baseDir: 14 }) } }),
    floor: async () => {
      const response = await fetch(${JSON.stringify(pageOrigin)} + "/bench-upload",
        { method: "POST", body, headers: { "Content-Type": "application/octet-stream" } });
      await response.arrayBuffer();
    },
  }[kind];
  const hex = async (buffer) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", buffer)),
                                           (b) => b.toString(16).padStart(2, "0")).join("");
  const start = performance.now();
  send().then(async (answer) => {
    const ms = performance.now() - start;
    done({ ms, bytes: answer ? answer.byteLength : 0, sha: digest && answer ? await hex(answer) : undefined });
  }, (error) => done({ error: String(error) }));`;

/** The mean round trip of `count` sequential calls, in ms. */
async function roundTrip(app: Launch, kind: string, count: number, floorUrl: string): Promise<number> {
  const readPaths = readSizes.map((size) => join(app.dataDir, `bench-read-${size.bytes}.bin`));
  const answer = await app.session.executeAsync<{ ms?: number; error?: string }>(roundTripScript, [kind, count, floorUrl, readPaths]);
  if (answer.ms === undefined) throw new Error(`${kind}: ${answer.error}`);
  return answer.ms / count;
}

interface BulkRun {
  ms: number;
  bytes: number;
  sha?: string;
}

async function bulk(app: Launch, kind: "result" | "body" | "floor", via: string, digest = false): Promise<BulkRun> {
  const path = join(app.dataDir, "bench-result.bin");
  const answer = await app.session.executeAsync<BulkRun & { error?: string }>(bulkScript, [kind, via, path, bodyBytes, digest]);
  if (answer.error !== undefined) throw new Error(`${kind} via ${via}: ${answer.error}`);
  return answer;
}

async function main() {
  const floorAsset = smallestFile();
  const floorUrl = pageOrigin + floorAsset.path;
  const app = await launch();
  try {
    mkdirSync(app.dataDir, { recursive: true });
    const result = Buffer.alloc(resultBytes);
    for (let i = 0; i < resultBytes; i++) result[i] = (i * 31 + 7) & 255;
    writeFileSync(join(app.dataDir, "bench-result.bin"), result);
    for (const size of readSizes) writeFileSync(join(app.dataDir, `bench-read-${size.bytes}.bin`), result.subarray(0, size.bytes));
    const resultSha = createHash("sha256").update(result).digest("hex");
    // The call timed below must be one that succeeds, not a refusal's shorter road.
    const answer = await app.session.executeAsync<unknown>(
      `const done = arguments[0];
       window.__QUILLBRACE_IPC__.invoke("plugin:path|resolve_directory", { directory: 14 }).then(done, (e) => done("refused: " + e));`,
    );
    if (answer !== app.dataDir) throw new Error(`resolve_directory answered ${JSON.stringify(answer)}`);
    const transport = await app.session.execute<string>("return window.__QUILLBRACE_IPC__.transport");
    if (transport !== "side") throw new Error(`the bridge uses the ${transport}, not the side channel (extension not loaded?)`);

    const kinds = [...transports, "floor", "floorGet", "read4", "read64", "read1024"] as const;
    const times = Object.fromEntries(kinds.map((k) => [k, [] as number[]])) as Record<(typeof kinds)[number], number[]>;
    for (const kind of kinds) await roundTrip(app, kind, warmupCalls, floorUrl);
    for (let turn = 0; turn < Math.ceil(calls / batch); turn++) {
      const order = turn % 2 === 0 ? kinds : [...kinds].reverse();
      for (const kind of order) times[kind].push(await roundTrip(app, kind, batch, floorUrl));
    }

    // Warm-up, and the checks: every transport answers the file's very bytes and writes the body whole.
    for (const via of transports) {
      const read = await bulk(app, "result", via, true);
      if (read.bytes !== resultBytes || read.sha !== resultSha) throw new Error(`read_file via ${via} answered other bytes`);
      await bulk(app, "body", via);
      const written = readFileSync(join(app.dataDir, "bench-body.bin"));
      if (written.length !== bodyBytes || written.some((b, i) => b !== ((i * 31 + 7) & 255)))
        throw new Error(`write_text_file via ${via} wrote other bytes`);
    }
    await bulk(app, "floor", "scheme");
    const bulkTimes = { result: { side: [] as number[], scheme: [] as number[] }, body: { side: [] as number[], scheme: [] as number[] }, floor: [] as number[] };
    for (let run = 0; run < bulkRuns; run++) {
      const order = run % 2 === 0 ? transports : [...transports].reverse();
      for (const via of order) bulkTimes.result[via].push((await bulk(app, "result", via)).ms);
      for (const via of order) bulkTimes.body[via].push((await bulk(app, "body", via)).ms);
      bulkTimes.floor.push((await bulk(app, "floor", "scheme")).ms);
    }

    const ms = (v: number) => (v < 10 ? v.toFixed(3) : v.toFixed(1));
    const mean = (v: number[]) => v.reduce((a, b) => a + b, 0) / v.length;
    const row = (name: string, values: number[]) => [name, ms(median(values)), ms(mean(values))];
    const batches = Math.ceil(calls / batch);
    console.log(`\n## Invoke round trip (${batches * batch} sequential calls of each kind, in the page)`);
    console.log(`median and mean over ${batches} batches of ${batch} calls of the time per call`);
    table(
      ["", "median (ms)", "mean (ms)"],
      [
        row("invoke plugin:path|resolve_directory {directory: 14}, side channel", times.side),
        row("invoke plugin:path|resolve_directory {directory: 14}, IPC scheme", times.scheme),
        row(`floor: POST same body and headers to ${floorAsset.path} (${floorAsset.bytes} B)`, times.floor),
        row(`floor: plain GET of ${floorAsset.path}`, times.floorGet),
      ],
    );
    ratioLine("scheme invoke ÷ floor (median)", median(times.scheme) / median(times.floor), target);
    console.log(`side channel ÷ scheme, small call (median): ${(median(times.side) / median(times.scheme)).toFixed(2)}× (no target; the bridge sends every call by the side channel when it is there)`);

    const rate = (bytes: number, v: number) => `${(bytes / MiB / (v / 1000)).toFixed(0)} MiB/s`;
    const range = (v: number[]) => `${ms(median(v))} (${ms(Math.min(...v))}–${ms(Math.max(...v))})`;
    console.log(`\n## Raw bytes in one call (median of ${bulkRuns}, min–max)`);
    table(
      ["", "time (ms)", "throughput"],
      [
        ["read_file, 50 MiB raw result, side channel", range(bulkTimes.result.side), rate(resultBytes, median(bulkTimes.result.side))],
        ["read_file, 50 MiB raw result, IPC scheme", range(bulkTimes.result.scheme), rate(resultBytes, median(bulkTimes.result.scheme))],
        ["write_text_file, 20 MiB raw body under base dir 14, side channel", range(bulkTimes.body.side), rate(bodyBytes, median(bulkTimes.body.side))],
        ["write_text_file, 20 MiB raw body under base dir 14, IPC scheme", range(bulkTimes.body.scheme), rate(bodyBytes, median(bulkTimes.body.scheme))],
        ["floor: POST of the same 20 MiB to the asset scheme", range(bulkTimes.floor), rate(bodyBytes, median(bulkTimes.floor))],
      ],
    );
    // The bulk rate of the side channel's 50 MiB read stands for the bytes of each small read.
    const bytesPerMs = resultBytes / median(bulkTimes.result.side);
    const readKinds = { "4 KiB": times.read4, "64 KiB": times.read64, "1 MiB": times.read1024 };
    console.log(`\n## read_file of a small file, side channel (${batches * batch} sequential calls each; median and mean of the time per call)`);
    table(
      ["", "median (ms)", "mean (ms)", "small invoke + bytes (ms)", "ratio"],
      readSizes.map((size) => {
        const values = readKinds[size.name as keyof typeof readKinds];
        const floorMs = median(times.side) + size.bytes / bytesPerMs;
        return [`read_file of ${size.name}`, ms(median(values)), ms(mean(values)), ms(floorMs), (median(values) / floorMs).toFixed(2)];
      }),
    );
    for (const size of readSizes) {
      const values = readKinds[size.name as keyof typeof readKinds];
      ratioLine(`read_file of ${size.name} ÷ (small invoke + its bytes at the 50 MiB read's rate)`, median(values) / (median(times.side) + size.bytes / bytesPerMs), readTarget);
    }

    const speedUp = (kind: "result" | "body", name: string) => {
      const ratio = median(bulkTimes[kind].side) / median(bulkTimes[kind].scheme);
      console.log(`${name}: side channel ${(1 / ratio).toFixed(1)}× faster than the scheme`);
      ratioLine(`  side ÷ scheme time`, ratio, sideTargets[kind]);
    };
    speedUp("result", "50 MiB result");
    speedUp("body", "20 MiB body");
    console.log("(the write includes writing the file; every answer was checked byte for byte before the timed runs)");
  } finally {
    await app.stop();
    removeHome(app.home);
  }
}

main().catch((failure) => {
  console.error(String(failure?.stack ?? failure));
  process.exit(1);
});
