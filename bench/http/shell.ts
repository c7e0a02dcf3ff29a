// The HTTP service as the page reaches it: a 50 MB download and a 20 MB upload through
// `platformFetch` in the real shell (the test host under WebDriver), each next to curl on the
// same URL of one local server, plus the upload with the body as a JSON list of byte values.
// Beside the download, two floors measured in the same run: the web view's own fetch() of the
// same URL (in WebKitGTK's MiniBrowser, on a page of the local server: the shell's page may not
// fetch it itself), and a fresh 50 MB Uint8Array filled in the shell's page, which the
// download must fill too. Run inside scripts/with-session.
//
// The page's bundle keeps platformFetch to itself, so the bench bundles
// frontend/src/native/platformFetch.ts (and the invoke.ts beneath it) on its own and runs that
// code in the page: the calls through window.__QUILLBRACE_IPC__.invoke are the module's own,
// byte for byte. The one addition is a note of each call's duration, taken outside the bridge.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, type Plugin } from "esbuild";
import { launch, removeHome, repoRoot, type Launch } from "../../e2e/lib/harness";
import { median, ratioLine, table } from "../startup/report";
import { sampleTree, shellPid } from "../startup/process_tree";

const MB = 1024 * 1024;
const downloadBytes = 50 * MB;
const uploadBytes = 20 * MB;
const warmUpBytes = 64 * 1024;
const replyBytes = 2 * MB;
const runs = Number(process.env.QB_BENCH_HTTP_RUNS ?? 5);
const numberRuns = Number(process.env.QB_BENCH_HTTP_NUMBER_RUNS ?? 3);
const memoryRuns = Number(process.env.QB_BENCH_HTTP_MEMORY_RUNS ?? 3);
const targets = { upload: 2, memory: 3 };
// platformFetch's download at most this many times the fill of fresh memory, and at least this
// many times faster than the web view's own fetch().
const downloadTargets = { fill: 1.0, webViewFetch: 4 };
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// The permission set admits this origin only (besides the default https server).
const port = 3000;
const origin = `http://localhost:${port}`;
const urls = { download: `${origin}/download`, upload: `${origin}/upload`, small: `${origin}/small`, page: `${origin}/page` };
const contentType = "application/octet-stream";
// Memory is sampled this long past the answer as well: what the upload left for the
// collector is still its own.
const tailMs = 300;

const pattern = (i: number) => (i * 31 + 7) & 255;

// --- the local server -----------------------------------------------------------------------

function portTaken(): string | undefined {
  const ss = spawnSync("ss", ["-ltnH"], { encoding: "utf8" });
  if (ss.status !== 0) throw new Error(`ss -ltn failed: ${ss.stderr}`);
  return ss.stdout.split("\n").find((line) => line.split(/\s+/)[3]?.endsWith(`:${port}`));
}

interface Upload {
  bytes: number;
}

function startServer(): Promise<{ server: Server; uploads: Upload[]; strays: string[] }> {
  const download = Buffer.alloc(downloadBytes);
  for (let i = 0; i < downloadBytes; i++) download[i] = pattern(i);
  const uploads: Upload[] = [];
  const strays: string[] = [];
  const server = createServer((request, response) => {
    if (request.method === "GET" && request.url === "/download") {
      response.writeHead(200, { "content-type": contentType, "content-length": downloadBytes });
      response.end(download);
    } else if (request.method === "POST" && request.url === "/upload") {
      let bytes = 0;
      request.on("data", (chunk: Buffer) => (bytes += chunk.length));
      request.on("end", () => {
        uploads.push({ bytes });
        response.writeHead(200, { "content-type": "text/plain" });
        response.end(String(bytes));
      });
    } else if (request.url === "/small") {
      response.end("ok");
    } else if (request.url === "/page") {
      response.writeHead(200, { "content-type": "text/html" });
      response.end('<!doctype html><title>fetch floor</title><link rel="icon" href="data:,">');
    } else {
      strays.push(`${request.method} ${request.url}`);
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve, reject) => {
    server.once("error", (failure: NodeJS.ErrnoException) =>
      reject(failure.code === "EADDRINUSE" ? new Error(`port ${port} is taken (another server on 127.0.0.1:${port}?)`) : failure),
    );
    server.listen(port, "127.0.0.1", () => resolve({ server, uploads, strays }));
  });
}

// --- curl --------------------------------------------------------------------------------------

// Asynchronous: the server answering it runs on this process's event loop.
function curl(args: string[]): Promise<number> {
  return new Promise((resolve, reject) => {
    const child = spawn("curl", ["-s", "-o", "/dev/null", "-w", "%{time_total} %{http_code}", ...args], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.once("error", reject);
    child.once("close", (status) => {
      const [seconds, code] = out.trim().split(" ");
      if (status !== 0 || code !== "200") reject(new Error(`curl ${args.join(" ")}: exit ${status}, status ${code}`));
      else resolve(Number(seconds) * 1000);
    });
  });
}

// --- the page's side ----------------------------------------------------------------------

const nativeDir = join(repoRoot, "frontend/src/native");

// Every `./invoke` import gets invoke.ts's own invoke, with its duration written down when the
// page keeps a log (window.__qbCalls): [command, ms, bytes of a raw answer].
const timedInvoke: Plugin = {
  name: "timed-invoke",
  setup(builder) {
    builder.onResolve({ filter: /^\.\/invoke$/ }, () => ({ path: "timed-invoke", namespace: "bench" }));
    builder.onLoad({ filter: /.*/, namespace: "bench" }, () => ({
      resolveDir: nativeDir,
      loader: "js",
      contents: `
        import { invoke as call, isInShell } from ${JSON.stringify(join(nativeDir, "invoke.ts"))};
        export { isInShell };
        export function invoke(command, args, options) {
          const log = window.__qbCalls;
          if (!log) return call(command, args, options);
          const start = performance.now();
          return call(command, args, options).then(
            (value) => { log.push([command, performance.now() - start, value instanceof ArrayBuffer ? value.byteLength : 0]); return value; },
            (error) => { log.push([command, performance.now() - start, -1]); throw error; });
        }`,
    }));
  },
};

async function pageBundle(): Promise<string> {
  const result = await build({
    stdin: {
      contents: `export { platformFetch, nativeFetch } from "./platformFetch.ts"; export { invoke } from "./invoke";`,
      resolveDir: nativeDir,
      loader: "ts",
    },
    bundle: true,
    write: false,
    format: "iife",
    globalName: "__qbBenchModule",
    footer: { js: "window.__qbBench = __qbBenchModule;" },
    plugins: [timedInvoke],
    logLevel: "silent",
  });
  return result.outputFiles[0].text;
}

type Kind = "download" | "upload" | "numbers";

interface PageRun {
  ms: number;
  status: number;
  bytes: number; // body bytes read (download) or the server's count (uploads)
  calls: [string, number, number][];
  error?: string;
}

// Waits for the running request; answers null if it is still running after a while, so that no
// single script outlives WebDriver's script timeout (30 s).
const waitScript = `
  const timer = setTimeout(() => done(null), 20000);
  window.__qbRunning.then((answer) => { clearTimeout(timer); window.__qbRunning = undefined; done(answer); });`;

// One request of `kind`, timed in the page from the call to the last byte of the answer.
const runScript = `
  const [kind, url, contentType, done] = arguments;
  const { platformFetch, invoke } = window.__qbBench;
  window.__qbCalls = [];
  const readAll = async (response) => {
    let bytes = 0;
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return bytes;
      bytes += value.length;
    }
  };
  // The request as platformFetch builds it, but with the body as a JSON list of byte values in
  // clientConfig.data, and the answer read as its body stream reads it.
  const numbers = async (init) => {
    const request = new Request(url, init);
    const body = new Uint8Array(await request.arrayBuffer());
    const headers = new Headers(init.headers);
    request.headers.forEach((value, name) => { if (!headers.has(name)) headers.set(name, value); });
    const pairs = [];
    headers.forEach((value, name) => pairs.push([name, value]));
    const rid = await invoke("plugin:http|fetch", { clientConfig: {
      method: request.method, url: request.url, headers: pairs, data: Array.from(body) } });
    const head = await invoke("plugin:http|fetch_send", { rid });
    let text = "";
    for (;;) {
      const chunk = new Uint8Array(await invoke("plugin:http|fetch_read_body", { rid: head.rid }));
      if (chunk.length === 0 || chunk[chunk.length - 1] === 1) break;
      text += new TextDecoder().decode(chunk.subarray(0, chunk.length - 1));
    }
    return { status: head.status, bytes: Number(text) };
  };
  window.__qbRunning = (async () => {
    const init = { method: "POST", body: window.__qbBody, headers: { "content-type": contentType } };
    const start = performance.now();
    let answer;
    if (kind === "download") {
      const response = await platformFetch(url);
      answer = { status: response.status, bytes: await readAll(response) };
    } else if (kind === "upload") {
      const response = await platformFetch(url, init);
      answer = { status: response.status, bytes: Number(await response.text()) };
    } else {
      answer = await numbers(init);
    }
    return { ms: performance.now() - start, ...answer };
  })().then(
    (answer) => { const calls = window.__qbCalls; window.__qbCalls = undefined; return { ...answer, calls }; },
    (error) => { window.__qbCalls = undefined; return { error: String(error) }; });
  ${waitScript}`;


/** Runs a script that leaves its promise in window.__qbRunning, and answers what it settles to. */
async function inPage<T>(app: Launch, script: string, args: unknown[]): Promise<T> {
  let answer = await app.session.executeAsync<T | null>(script, args);
  while (answer === null) answer = await app.session.executeAsync<T | null>(`const done = arguments[0]; ${waitScript}`);
  return answer;
}

async function pageRun(app: Launch, kind: Kind, bodyBytes = uploadBytes): Promise<PageRun> {
  const url = kind === "download" ? urls.download : urls.upload;
  const answer = await inPage<PageRun>(app, runScript, [kind, url, contentType]);
  if (answer.error !== undefined) throw new Error(`${kind} in the page: ${answer.error}`);
  const expected = kind === "download" ? downloadBytes : bodyBytes;
  if (answer.status !== 200 || answer.bytes !== expected)
    throw new Error(`${kind} in the page: status ${answer.status}, ${answer.bytes} bytes, not ${expected}`);
  return answer;
}

// The bridge alone, without the HTTP service: 50 MB as raw replies of 2 MB, about the size of
// the service's body chunks (file reads), and one raw request body of 20 MB (a file write): the
// page's two directions of the download and the upload.
// And the page's own share of the numbers form: the list, and the call's JSON text as the bridge
// writes it (its replacer turns byte arrays into lists, so it visits every element).
const floorScript = `
  const [kind, url, contentType, reads, done] = arguments;
  const ipc = window.__QUILLBRACE_IPC__;
  const body = window.__qbBody;
  window.__qbRunning = (async () => {
    const start = performance.now();
    if (kind === "read") {
      let bytes = 0;
      for (let i = 0; i < reads; i++)
        bytes += (await ipc.invoke("plugin:fs|read_file", { path: "bench-2mb.bin", options: { baseDir: 14 } })).byteLength;
      return { ms: performance.now() - start, bytes };
    }
    if (kind === "write") {
      await ipc.invoke("plugin:fs|write_text_file", body, {
        headers: { path: encodeURIComponent("bench-20mb.bin"), options: JSON.stringify({ baseDir: 14 }) } });
      return { ms: performance.now() - start, bytes: body.length };
    }
    const list = Array.from(body);
    const listed = performance.now();
    const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
    const text = JSON.stringify({ clientConfig: { method: "POST", url, headers: [["content-type", contentType]], data: list } },
      (_key, value) => (isBytes(value) ? Array.from(value) : value));
    return { ms: performance.now() - start, listMs: listed - start, jsonMs: performance.now() - listed, bytes: text.length };
  })().catch((error) => ({ error: String(error) }));
  ${waitScript}`;

interface FloorRun {
  ms: number;
  bytes: number;
  listMs?: number;
  jsonMs?: number;
  error?: string;
}

async function floorRun(app: Launch, kind: "read" | "write" | "encode"): Promise<FloorRun> {
  const answer = await inPage<FloorRun>(app, floorScript, [kind, urls.upload, contentType, downloadBytes / replyBytes]);
  if (answer.error !== undefined) throw new Error(`${kind} in the page: ${answer.error}`);
  return answer;
}

// --- the download's floors --------------------------------------------------------------------

// A fresh Uint8Array of the download's size, every byte written (as the body's bytes must be).
// Each is held until the last: memory the collector gave back would not be fresh.
const fillScript = `
  const [size, done] = arguments;
  const start = performance.now();
  const bytes = new Uint8Array(size).fill(7);
  const ms = performance.now() - start;
  (window.__qbFills ??= []).push(bytes);
  done({ ms, bytes: bytes.length });`;

// The web view's own fetch() of the URL, read to an ArrayBuffer.
const fetchScript = `
  const [url, done] = arguments;
  const start = performance.now();
  fetch(url).then((response) => response.arrayBuffer())
    .then((buffer) => done({ ms: performance.now() - start, bytes: buffer.byteLength }), (error) => done({ error: String(error) }));`;

async function timedScript(app: Launch, script: string, args: unknown[], expected: number): Promise<number> {
  const answer = await app.session.executeAsync<{ ms?: number; bytes?: number; error?: string }>(script, args);
  if (answer.ms === undefined || answer.bytes !== expected) throw new Error(`in the page: ${answer.error ?? `${answer.bytes} bytes`}`);
  return answer.ms;
}

/** The web view's own fetch() of the download, `count` times, on a page of the same origin. */
async function webViewFetches(count: number): Promise<number[]> {
  const browser = await launch({ browser: miniBrowser });
  try {
    await browser.session.navigate(urls.page);
    await timedScript(browser, fetchScript, [urls.download], downloadBytes);
    const times: number[] = [];
    for (let i = 0; i < count; i++) times.push(await timedScript(browser, fetchScript, [urls.download], downloadBytes));
    return times;
  } finally {
    await browser.stop();
    removeHome(browser.home);
  }
}

// --- memory during an upload ---------------------------------------------------------------

interface MemoryRun {
  baseline: number; // MB of the tree just before the call, the body already in the page
  peak: number;
  rise: number;
  parts: Map<string, number>; // per process, just before the call
  partsRise: Map<string, number>; // per process, the tree's peak sample minus baseline
  ownRise: Map<string, number>; // per process, its own highest sample minus baseline
  samples: number;
}

type MemoryKind = "upload" | "numbers" | "write";

async function memoryRun(app: Launch, root: number, kind: MemoryKind): Promise<MemoryRun> {
  await new Promise((r) => setTimeout(r, 1000)); // the page settles after its warm-up
  const before: ReturnType<typeof sampleTree>[] = [];
  for (let i = 0; i < 5; i++) {
    before.push(sampleTree(root));
    await new Promise((r) => setTimeout(r, 50));
  }
  const baseline = median(before.map((s) => s.total));
  const baseParts = new Map<string, number>();
  for (const name of new Set(before.flatMap((s) => [...s.parts.keys()])))
    baseParts.set(name, median(before.map((s) => s.parts.get(name) ?? 0)));

  let peak = sampleTree(root);
  const own = new Map(peak.parts);
  let samples = 0;
  let finishedAt: number | undefined;
  const running = (kind === "write" ? floorRun(app, kind) : pageRun(app, kind)).finally(() => (finishedAt = Date.now()));
  running.catch(() => undefined);
  // As fast as the kernel hands smaps_rollup out; the event loop still gets each turn.
  while (finishedAt === undefined || Date.now() - finishedAt < tailMs) {
    const sample = sampleTree(root);
    samples++;
    if (sample.total > peak.total) peak = sample;
    for (const [name, mb] of sample.parts) own.set(name, Math.max(own.get(name) ?? 0, mb));
    await new Promise((r) => setImmediate(r));
  }
  await running;
  const partsRise = new Map<string, number>();
  for (const [name, mb] of peak.parts) partsRise.set(name, mb - (baseParts.get(name) ?? 0));
  const ownRise = new Map<string, number>();
  for (const [name, mb] of own) ownRise.set(name, mb - (baseParts.get(name) ?? 0));
  return { baseline, peak: peak.total, rise: peak.total - baseline, parts: baseParts, partsRise, ownRise, samples };
}

// --- the run -------------------------------------------------------------------------------

function callSummary(runsOf: PageRun[], command: string) {
  const per = runsOf.map((run) => run.calls.filter(([name]) => name === `plugin:http|${command}`));
  const count = median(per.map((calls) => calls.length));
  const ms = median(per.map((calls) => calls.reduce((sum, [, t]) => sum + t, 0)));
  const bytes = median(per.map((calls) => calls.reduce((sum, [, , b]) => sum + Math.max(b, 0), 0)));
  return { count, ms, bytes };
}

async function setBody(app: Launch, size: number) {
  await app.session.execute(
    `const size = arguments[0];
     const bytes = new Uint8Array(size);
     for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 255;
     window.__qbBody = bytes;`,
    [size],
  );
}

// Loads the bench's platformFetch into the page and warms up the worker pool, the connection
// cache and the page's code paths with small requests (of `kind` too, when given); leaves the
// 20 MB body in the page.
async function prepare(app: Launch, bundle: string, kind?: MemoryKind) {
  mkdirSync(app.dataDir, { recursive: true });
  const loaded = await app.session.execute<string>(
    `${bundle}
     const { platformFetch, nativeFetch } = window.__qbBench;
     return platformFetch === nativeFetch ? "native" : "the web view's fetch";`,
  );
  if (loaded !== "native") throw new Error(`platformFetch in the page chose ${loaded}, not the native service`);
  const answer = await app.session.executeAsync<unknown>(
    `const done = arguments[1];
     window.__qbBench.platformFetch(arguments[0]).then((r) => r.text()).then(done, (e) => done("failed: " + e));`,
    [urls.small],
  );
  if (answer !== "ok") throw new Error(`a small GET through platformFetch answered ${JSON.stringify(answer)}`);
  if (kind) {
    await setBody(app, warmUpBytes);
    if (kind === "write") await floorRun(app, kind);
    else await pageRun(app, kind, warmUpBytes);
  }
  await setBody(app, uploadBytes);
}

async function main() {
  const taken = portTaken();
  if (taken) throw new Error(`port ${port} is taken, the bench needs it (the shell's HTTP scope admits ${origin} only):\n${taken}`);
  const { server, uploads, strays } = await startServer();
  const scratch = mkdtempSync(join(tmpdir(), "qb-http-bench-"));
  let app: Launch | undefined;
  try {
    const uploadFile = join(scratch, "upload.bin");
    const body = Buffer.alloc(uploadBytes);
    for (let i = 0; i < uploadBytes; i++) body[i] = pattern(i);
    writeFileSync(uploadFile, body);
    // The same request the shell sends: its content type, and no "Expect: 100-continue"
    // round trip, which the service does not make either.
    const curlDownload = () => curl([urls.download]);
    const curlUpload = () => curl(["--data-binary", `@${uploadFile}`, "-H", `content-type: ${contentType}`, "-H", "Expect:", urls.upload]);

    const bundle = await pageBundle();
    app = await launch();
    await prepare(app, bundle);
    // QB_BENCH_HTTP_NUMBER_RUNS=0 leaves the numbers form out entirely (it takes minutes on a loaded machine).
    for (const kind of ["download", "upload", ...(numberRuns > 0 ? ["numbers"] as const : [])] as const) await pageRun(app, kind);
    writeFileSync(join(app.dataDir, "bench-2mb.bin"), Buffer.alloc(replyBytes, 7));
    for (const kind of ["read", "write", ...(numberRuns > 0 ? ["encode"] as const : [])] as const) await floorRun(app, kind);
    await curlDownload();
    await curlUpload();
    process.stderr.write("http: warm-up done\n");

    const shell = { download: [] as PageRun[], upload: [] as PageRun[], numbers: [] as PageRun[] };
    const curls = { download: [] as number[], upload: [] as number[] };
    const floors = { read: [] as FloorRun[], write: [] as FloorRun[], encode: [] as FloorRun[] };
    for (let run = 0; run < runs; run++) {
      // Who goes first alternates, so a drift of the machine hits both alike.
      const shellFirst = run % 2 === 0;
      for (const kind of ["download", "upload"] as const) {
        const viaCurl = kind === "download" ? curlDownload : curlUpload;
        if (!shellFirst) curls[kind].push(await viaCurl());
        shell[kind].push(await pageRun(app, kind));
        if (shellFirst) curls[kind].push(await viaCurl());
      }
      floors.read.push(await floorRun(app, "read"));
      floors.write.push(await floorRun(app, "write"));
      if (run < numberRuns) {
        shell.numbers.push(await pageRun(app, "numbers"));
        floors.encode.push(await floorRun(app, "encode"));
      }
      process.stderr.write(`http: round ${run + 1}/${runs}\n`);
    }
    if (floors.read.some((r) => r.bytes !== downloadBytes)) throw new Error("read_file answered short files");
    const fills: number[] = [];
    for (let run = 0; run < runs; run++) fills.push(await timedScript(app, fillScript, [downloadBytes], downloadBytes));
    await app.session.execute("delete window.__qbFills");

    const transport = await app.session.execute<string>("return window.__QUILLBRACE_IPC__.transport");
    if (transport !== "side") throw new Error(`the bridge uses the ${transport}, not the side channel (extension not loaded?)`);
    await app.stop();
    removeHome(app.home);
    app = undefined;
    const webViewFetch = await webViewFetches(runs);

    // Memory has launches of its own: sampling costs kernel time, and the timed requests leave
    // the page's heap full of garbage that the collector may return in the middle of an upload.
    const memory = { upload: [] as MemoryRun[], numbers: [] as MemoryRun[], write: [] as MemoryRun[] };
    for (let run = 0; run < memoryRuns; run++) {
      for (const kind of ["upload", ...(numberRuns > 0 ? ["numbers"] as const : []), "write"] as const) {
        app = await launch();
        await prepare(app, bundle, kind);
        memory[kind].push(await memoryRun(app, shellPid(app.home), kind));
        await app.stop();
        removeHome(app.home);
        app = undefined;
      }
      process.stderr.write(`http: memory round ${run + 1}/${memoryRuns}\n`);
    }
    const wrong = uploads.filter((u) => u.bytes !== uploadBytes && u.bytes !== warmUpBytes);
    if (wrong.length) throw new Error(`the server received uploads of ${wrong.map((u) => u.bytes).join(", ")} bytes`);

    report(shell, curls, floors, memory, { fills, webViewFetch });
    if (strays.length) console.log(`(the page also asked the server for: ${[...new Set(strays)].join(", ")})`);
  } finally {
    await app?.stop();
    if (app) removeHome(app.home);
    server.closeAllConnections();
    server.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

function report(
  shell: Record<Kind, PageRun[]>,
  curls: { download: number[]; upload: number[] },
  floors: { read: FloorRun[]; write: FloorRun[]; encode: FloorRun[] },
  memory: Record<MemoryKind, MemoryRun[]>,
  downloadFloors: { fills: number[]; webViewFetch: number[] },
) {
  const ms = (v: number) => (v < 10 ? v.toFixed(2) : v.toFixed(0));
  const rate = (bytes: number, v: number) => `${(bytes / MB / (v / 1000)).toFixed(0)} MB/s`;
  const times = (k: Kind) => shell[k].map((r) => r.ms);
  const range = (v: number[]) => `${ms(median(v))} (${ms(Math.min(...v))}–${ms(Math.max(...v))})`;
  // QB_BENCH_HTTP_NUMBER_RUNS=0 leaves the numbers form out: no rows of it then.
  const withNumbers = shell.numbers.length > 0;

  console.log(`\n## 50 MB download and 20 MB upload, platformFetch in the shell vs curl (median of ${runs}, min–max)`);
  console.log(`server: Node http on 127.0.0.1:${port}, the same URLs for both (${origin}/…); the bridge on the web-process side channel`);
  table(
    ["", "time (ms)", "throughput"],
    [
      ["download 50 MB, platformFetch, body stream read to the end", range(times("download")), rate(downloadBytes, median(times("download")))],
      ["download 50 MB, curl -o /dev/null", range(curls.download), rate(downloadBytes, median(curls.download))],
      ["download 50 MB, the web view's own fetch() to an ArrayBuffer (MiniBrowser)", range(downloadFloors.webViewFetch), rate(downloadBytes, median(downloadFloors.webViewFetch))],
      ["fresh 50 MB Uint8Array allocated and filled, in the shell's page", range(downloadFloors.fills), rate(downloadBytes, median(downloadFloors.fills))],
      ["upload 20 MB, platformFetch (raw body)", range(times("upload")), rate(uploadBytes, median(times("upload")))],
      ["upload 20 MB, curl --data-binary @file", range(curls.upload), rate(uploadBytes, median(curls.upload))],
      ...(withNumbers
        ? [[`upload 20 MB, body as a JSON list of numbers (median of ${shell.numbers.length})`, range(times("numbers")), rate(uploadBytes, median(times("numbers")))]]
        : []),
    ],
  );
  // The page must fill 50 MB of fresh memory, which curl never touches: the fill is the floor.
  const download = median(times("download"));
  ratioLine("download time, platformFetch ÷ the fill of fresh memory", download / median(downloadFloors.fills), downloadTargets.fill);
  const fasterThanFetch = median(downloadFloors.webViewFetch) / download;
  console.log(`download, platformFetch faster than the web view's own fetch(): ${fasterThanFetch.toFixed(1)}× (target ≥ ${downloadTargets.webViewFetch}×) ${fasterThanFetch >= downloadTargets.webViewFetch ? "met" : "MISSED"}`);
  console.log(`download throughput, platformFetch ÷ curl: ${(median(curls.download) / download).toFixed(2)}× (information: curl writes to /dev/null)`);
  ratioLine("upload time, platformFetch ÷ curl", median(times("upload")) / median(curls.upload), targets.upload);
  if (withNumbers)
    console.log(
      `body as numbers ÷ raw body, upload time: ${(median(times("numbers")) / median(times("upload"))).toFixed(1)}× ` +
        `(${ms(median(times("numbers")))} ms against ${ms(median(times("upload")))} ms; no target)`,
    );

  console.log(`\n## Where the page's time goes (median per request of the calls through the bridge)`);
  const rows: string[][] = [];
  for (const kind of ["download", "upload", ...(withNumbers ? ["numbers"] as const : [])] as const) {
    for (const command of ["fetch", "fetch_send", "fetch_read_body"]) {
      const s = callSummary(shell[kind], command);
      const extra = command === "fetch_read_body" && kind === "download" ? ` (${(s.bytes / s.count / 1024).toFixed(0)} KiB a chunk)` : "";
      rows.push([`${kind}: ${command}`, String(s.count), ms(s.ms), extra]);
    }
    const calls = shell[kind].map((r) => r.ms - r.calls.reduce((sum, [, t]) => sum + t, 0));
    rows.push([`${kind}: outside the calls (request building, stream)`, "", ms(median(calls)), ""]);
  }
  table(["", "calls", "time (ms)", ""], rows);

  const floorMs = (v: FloorRun[]) => median(v.map((r) => r.ms));
  console.log(`\n## The bridge alone, without the HTTP service (median of ${runs})`);
  table(
    ["", "time (ms)", "throughput"],
    [
      [`plugin:fs|read_file of a 2 MB file, ${downloadBytes / replyBytes} times: raw replies`, ms(floorMs(floors.read)), rate(downloadBytes, floorMs(floors.read))],
      ["plugin:fs|write_text_file of the 20 MB: one raw request body", ms(floorMs(floors.write)), rate(uploadBytes, floorMs(floors.write))],
    ],
  );
  const readBody = callSummary(shell.download, "fetch_read_body").ms;
  const sentBody = callSummary(shell.upload, "fetch").ms;
  console.log(`download: the ${ms(readBody)} ms of fetch_read_body calls against ${ms(floorMs(floors.read))} ms for the same bytes as file reads`);
  console.log(`upload: the ${ms(sentBody)} ms of the fetch call (body into the shell) against ${ms(floorMs(floors.write))} ms for a file write of it`);
  if (withNumbers) {
    const numbersFetch = callSummary(shell.numbers, "fetch").ms;
    const list = median(floors.encode.map((r) => r.listMs!));
    const json = median(floors.encode.map((r) => r.jsonMs!));
    const textMb = median(floors.encode.map((r) => r.bytes)) / MB;
    console.log(
      `numbers form: Array.from of the body ${ms(list)} ms and the bridge's JSON text of the call ${ms(json)} ms ` +
        `(${textMb.toFixed(0)} MB of text, ${(textMb / (uploadBytes / MB)).toFixed(1)}× the body) in the page; ` +
        `of the ${ms(numbersFetch)} ms fetch call, ${ms(Math.max(0, numbersFetch - json))} ms remain for the text's trip and the shell's parse`,
    );
  }

  console.log(`\n## Memory of the shell's process tree during a 20 MB upload (PSS, median of ${memoryRuns} launches)`);
  const mem = (runsOf: MemoryRun[], name: string): string[] => {
    const rise = median(runsOf.map((r) => r.rise));
    return [
      name,
      median(runsOf.map((r) => r.baseline)).toFixed(0),
      median(runsOf.map((r) => r.peak)).toFixed(0),
      rise.toFixed(0),
      `${(rise / (uploadBytes / MB)).toFixed(2)}×`,
      String(median(runsOf.map((r) => r.samples))),
    ];
  };
  table(
    ["", "before (MB)", "peak (MB)", "rise (MB)", "rise ÷ body", "samples"],
    [
      mem(memory.upload, "upload, platformFetch (raw body)"),
      ...(withNumbers ? [mem(memory.numbers, "upload, body as numbers")] : []),
      mem(memory.write, "the bridge alone: write_text_file of the 20 MB"),
    ],
  );
  ratioLine("peak memory rise during the upload ÷ body size", median(memory.upload.map((r) => r.rise)) / (uploadBytes / MB), targets.memory);
  const byProcess = (runsOf: MemoryRun[], pick: (r: MemoryRun) => Map<string, number>, sign: boolean) =>
    [...new Set(runsOf.flatMap((r) => [...pick(r).keys()]))]
      .map((n) => [n, median(runsOf.map((r) => pick(r).get(n) ?? 0))] as const)
      .filter(([, mb]) => Math.abs(mb) >= 1)
      .map(([n, mb]) => `${n} ${sign && mb >= 0 ? "+" : ""}${mb.toFixed(0)} MB`)
      .join(", ") || "none over 1 MB";
  console.log(`  before the upload, by process: ${byProcess(memory.upload, (r) => r.parts, false)}`);
  for (const [name, runsOf] of [["raw body", memory.upload], ...(withNumbers ? [["numbers", memory.numbers]] as const : []), ["write_text_file", memory.write]] as const) {
    console.log(`  rise by process at the tree's peak, ${name}: ${byProcess(runsOf, (r) => r.partsRise, true)}`);
    console.log(`  each process's own highest rise, ${name}: ${byProcess(runsOf, (r) => r.ownRise, true)}`);
  }

  console.log(
    [
      "",
      "How: the page runs frontend/src/native/platformFetch.ts itself, bundled by the bench: its calls",
      "through window.__QUILLBRACE_IPC__.invoke (plugin:http|fetch with the raw body and the clientConfig",
      "header, fetch_send, fetch_read_body until the end flag) are the module's own, byte for byte. The",
      "numbers row builds the same request with clientConfig.data as the list of byte values instead.",
      "The page's clock (whole milliseconds) times each request from the call to the answer's last byte;",
      "curl's is its time_total, one process per request, with the shell's content type and without",
      "\"Expect: 100-continue\", as the shell sends it. The 20 MB body is in the page before the clock",
      "starts, as the file is for curl. Memory: PSS summed over the shell's process tree (WebKit's",
      `processes included), sampled back to back from just before the call to ${tailMs} ms past the answer,`,
      "each upload in a fresh launch warmed up by a 64 KiB one; the rise is the peak over the median of",
      "five samples taken just before the call, the 20 MB already in the page.",
    ].join("\n"),
  );
}

main().catch((failure) => {
  console.error(String(failure?.stack ?? failure));
  process.exit(1);
});
