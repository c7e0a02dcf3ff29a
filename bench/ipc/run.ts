// The invoke bridge against the platform's floor, measured from the real page in the real shell
// (the test host under WebDriver): round trips of tiny calls, and one call carrying 10 MB of raw
// bytes, each next to a bare fetch of the same shape to the asset scheme, which answers from the
// embedded table without key check, authority or service. Run inside scripts/with-session.
import { mkdirSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { launch, pageOrigin, removeHome, repoRoot, type Launch } from "../../e2e/lib/harness";
import { median, ratioLine, table } from "../startup/report";

const calls = Number(process.env.QB_BENCH_IPC_CALLS ?? 1000);
// The page's clock ticks in whole milliseconds (performance.now() is coarsened), far coarser than
// one call, so calls are timed in batches long enough for a tick to matter little; a batch's
// duration over its size is one sample. The kinds take turns batch by batch.
const batch = 50;
const warmupCalls = 50;
const bulkBytes = 10 * 1024 * 1024;
const bulkRuns = Number(process.env.QB_BENCH_IPC_BULK_RUNS ?? 7);
const target = 1.3;

// The floor's small request fetches the smallest file of dist/ (index.html, about the size of a
// path reply) with the invoke call's POST body and headers; its big one posts the 10 MB to an
// address the asset scheme answers with the page, ignoring the body.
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
  const [kind, count, floorUrl, done] = arguments;
  const ipc = window.__QUILLBRACE_IPC__;
  const number = () => String(crypto.getRandomValues(new Uint32Array(1))[0]);
  const shaped = () => ({ method: "POST", body: JSON.stringify({ directory: 14 }),
    headers: { "Content-Type": "application/json", "X-QB-Callback": number(), "X-QB-Error": number(),
               "X-QB-Invoke-Key": "00000000000000000000" } });
  const once = {
    invoke: () => ipc.invoke("plugin:path|resolve_directory", { directory: 14 }),
    floor: async () => {
      const response = await fetch(floorUrl, shaped());
      await response.arrayBuffer();
      if (!response.ok) throw new Error("floor answered " + response.status);
    },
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

const bulkScript = `
  const [kind, size, done] = arguments;
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 255;
  const send = kind === "invoke"
    ? () => window.__QUILLBRACE_IPC__.invoke("plugin:fs|write_text_file", bytes, {
        headers: { path: encodeURIComponent("bench-10mb.bin"), options: JSON.stringify({ baseDir: 14 }) } })
    : async () => {
        const response = await fetch(${JSON.stringify(pageOrigin)} + "/bench-upload",
          { method: "POST", body: bytes, headers: { "Content-Type": "application/octet-stream" } });
        await response.arrayBuffer();
      };
  const start = performance.now();
  send().then(() => done({ ms: performance.now() - start }), (error) => done({ error: String(error) }));`;

/** The mean round trip of `count` sequential calls, in ms. */
async function roundTrip(app: Launch, kind: string, count: number, floorUrl: string): Promise<number> {
  const answer = await app.session.executeAsync<{ ms?: number; error?: string }>(roundTripScript, [kind, count, floorUrl]);
  if (answer.ms === undefined) throw new Error(`${kind}: ${answer.error}`);
  return answer.ms / count;
}

async function bulk(app: Launch, kind: "invoke" | "floor"): Promise<number> {
  const answer = await app.session.executeAsync<{ ms?: number; error?: string }>(bulkScript, [kind, bulkBytes]);
  if (answer.ms === undefined) throw new Error(`${kind} of 10 MB: ${answer.error}`);
  return answer.ms;
}

async function main() {
  const floorAsset = smallestFile();
  const floorUrl = pageOrigin + floorAsset.path;
  const app = await launch();
  try {
    mkdirSync(app.dataDir, { recursive: true });
    // The call timed below must be one that succeeds, not a refusal's shorter road.
    const answer = await app.session.executeAsync<unknown>(
      `const done = arguments[0];
       window.__QUILLBRACE_IPC__.invoke("plugin:path|resolve_directory", { directory: 14 }).then(done, (e) => done("refused: " + e));`,
    );
    if (answer !== app.dataDir) throw new Error(`resolve_directory answered ${JSON.stringify(answer)}`);
    const kinds = ["invoke", "floor", "floorGet"] as const;
    const times: Record<(typeof kinds)[number], number[]> = { invoke: [], floor: [], floorGet: [] };
    for (const kind of kinds) await roundTrip(app, kind, warmupCalls, floorUrl);
    for (let turn = 0; turn < Math.ceil(calls / batch); turn++) {
      const order = turn % 2 === 0 ? kinds : [...kinds].reverse();
      for (const kind of order) times[kind].push(await roundTrip(app, kind, batch, floorUrl));
    }

    const bulkTimes = { invoke: [] as number[], floor: [] as number[] };
    await bulk(app, "invoke");
    await bulk(app, "floor");
    for (let run = 0; run < bulkRuns; run++) {
      const order = run % 2 === 0 ? (["invoke", "floor"] as const) : (["floor", "invoke"] as const);
      for (const kind of order) bulkTimes[kind].push(await bulk(app, kind));
    }
    // Figures of the message-channel fallback would not be the scheme's.
    const transport = await app.session.execute<string>("return window.__QUILLBRACE_IPC__.transport");
    if (transport !== "scheme") throw new Error(`the bridge fell back to the ${transport}`);
    const written = statSync(join(app.dataDir, "bench-10mb.bin")).size;
    if (written !== bulkBytes) throw new Error(`write_text_file wrote ${written} bytes, not ${bulkBytes}`);

    const ms = (v: number) => (v < 10 ? v.toFixed(3) : v.toFixed(1));
    const mean = (v: number[]) => v.reduce((a, b) => a + b, 0) / v.length;
    const row = (name: string, values: number[]) => [name, ms(median(values)), ms(mean(values))];
    const batches = Math.ceil(calls / batch);
    console.log(`\n## Invoke round trip (${batches * batch} sequential calls of each kind, in the page)`);
    console.log(`median and mean over ${batches} batches of ${batch} calls of the time per call`);
    table(
      ["", "median (ms)", "mean (ms)"],
      [
        row("invoke plugin:path|resolve_directory {directory: 14}", times.invoke),
        row(`floor: POST same body and headers to ${floorAsset.path} (${floorAsset.bytes} B)`, times.floor),
        row(`floor: plain GET of ${floorAsset.path}`, times.floorGet),
      ],
    );
    ratioLine("invoke ÷ floor (median)", median(times.invoke) / median(times.floor), target);

    const rate = (v: number) => `${(bulkBytes / 1024 / 1024 / (v / 1000)).toFixed(0)} MB/s`;
    console.log(`\n## 10 MB of raw bytes in one call (median of ${bulkRuns})`);
    table(
      ["", "time (ms)", "throughput"],
      [
        ["invoke plugin:fs|write_text_file, raw body, to a file under base dir 14", ms(median(bulkTimes.invoke)), rate(median(bulkTimes.invoke))],
        ["floor: POST of the same bytes to the asset scheme", ms(median(bulkTimes.floor)), rate(median(bulkTimes.floor))],
      ],
    );
    console.log(`invoke ÷ floor: ${(median(bulkTimes.invoke) / median(bulkTimes.floor)).toFixed(2)}× (no target; the invoke includes writing the file)`);
  } finally {
    await app.stop();
    removeHome(app.home);
  }
}

main().catch((failure) => {
  console.error(String(failure?.stack ?? failure));
  process.exit(1);
});
