// The project folder import end to end through the real shell (the test host under WebDriver)
// into the stand-in server: a generated folder of 2,000 files, 50 MB in all, picked with the
// native folder picker, then "Import" up to "Import complete"; beside it curl posting the same
// multipart body from disk, once as the first upload to a fresh server (the work the dialog's
// import makes the server do: the server stores blobs by content, so a repeat stores none) and
// once as a repeat. Then the same steps once more inside the page, one by one (the walk,
// the form encoding, the body's way into the shell, the HTTP send with the server's answer, a
// first upload to a fresh server again), to show where the time goes. Run inside
// scripts/with-session, in a private network namespace.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { build, type Plugin } from "esbuild";
import { startServer, type RunningServer } from "../../server/src/server";
import { signIn } from "../../e2e/lib/demo";
import { chooseInNativeDialog, clickButton, devServer, waitForText } from "../../e2e/lib/floor";
import { DEFAULT_DEMO_PASSWORD, DEFAULT_OPERATOR_EMAIL } from "../../server/src/settings";
import { launch, removeHome, repoRoot, type Launch } from "../../e2e/lib/harness";
import { encodeFormData } from "../../frontend/src/native/formData";
import { median, ratioLine, table } from "../startup/report";
import { sampleTree, shellPid } from "../startup/process_tree";

const MB = 1024 * 1024;
const fileCount = 2000;
const totalBytes = 50 * MB;
// The pick to the file list, at most, and at most this many times the floor of a walk that makes
// one call at a time: the files' small round trips plus their bytes at the bridge's bulk rate.
const pickTargetMs = 1500;
const pickFloorTarget = 1.5;

// --- the project folder --------------------------------------------------------------------

// A small deterministic generator, so that every run imports the same folder.
function generator(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

/** Sizes as in a PLC project: many small sources, some medium exports, a few large images. */
function fileSizes(): number[] {
  const random = generator(7);
  const large = [6, 5, 4, 4, 3, 3, 2, 2].map((mb) => mb * MB); // 29 MB in 8 files
  const medium = Array.from({ length: 92 }, () => Math.round((60 + random() * 140) * 1024));
  const smallCount = fileCount - large.length - medium.length;
  const smallBudget = totalBytes - large.reduce((a, b) => a + b, 0) - medium.reduce((a, b) => a + b, 0);
  const weights = Array.from({ length: smallCount }, () => 0.2 + random());
  const weightSum = weights.reduce((a, b) => a + b, 0);
  const small = weights.map((w) => Math.max(1, Math.floor((w / weightSum) * smallBudget)));
  small[0] += totalBytes - [...large, ...medium, ...small].reduce((a, b) => a + b, 0);
  return [...small, ...medium, ...large];
}

function writeProject(root: string): { files: number; bytes: number } {
  const sizes = fileSizes();
  sizes.forEach((size, i) => {
    // Nested a few levels deep, as program blocks, screens and exports are.
    const folder = ["src", "hmi/screens", "io", "exports/recipes", "firmware"][i % 5];
    const path = join(root, folder, `block ${String(i).padStart(4, "0")}.${i % 5 === 4 ? "bin" : "st"}`);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, randomBytes(size));
  });
  return { files: sizes.length, bytes: sizes.reduce((a, b) => a + b, 0) };
}

// --- the server's side -----------------------------------------------------------------------

async function login(base = devServer): Promise<string> {
  const answer = await fetch(`${base}/api/auth/desktop-login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email: DEFAULT_OPERATOR_EMAIL, password: DEFAULT_DEMO_PASSWORD }),
  });
  return ((await answer.json()) as { token: string }).token;
}

async function importTarget(token: string, machineName: string, base = devServer): Promise<string> {
  const answer = await fetch(`${base}/api/trpc/catalog.createImportTarget?batch=1`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
    body: JSON.stringify({ 0: { json: { machineName, deviceKind: "plc" } } }),
  });
  const [element] = (await answer.json()) as [{ result: { data: { json: { deviceId: string } } } }];
  return element.result.data.json.deviceId;
}

/** The folder's form with the dialog's parts, encoded by the page's own encoder. */
function formOf(root: string, deviceId: string, machineName: string) {
  const form = new FormData();
  form.append("deviceId", deviceId);
  form.append("message", `Desktop import — ${machineName}`);
  form.append("kind", "baseline");
  const add = (relative: string) => {
    for (const entry of readdirSync(join(root, relative), { withFileTypes: true })) {
      const path = relative ? `${relative}/${entry.name}` : entry.name;
      if (entry.isDirectory()) add(path);
      else form.append("file", new Blob([readFileSync(join(root, path))]), path);
    }
  };
  add("");
  return encodeFormData(form);
}

function curlUpload(bodyFile: string, contentType: string, token: string, base = devServer): Promise<{ ms: number; answer: string }> {
  return new Promise((resolve, reject) => {
    const child = spawn("curl", [
      "-s", "-X", "POST", "--data-binary", `@${bodyFile}`,
      "-H", `content-type: ${contentType}`, "-H", `authorization: Bearer ${token}`,
      "-w", "\n%{time_total} %{http_code}", `${base}/api/agent/sync`,
    ], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.once("error", reject);
    child.once("close", () => {
      const [answer, timing] = out.split("\n");
      const [seconds, code] = timing.trim().split(" ");
      if (code !== "200") reject(new Error(`curl upload answered ${code}: ${answer}`));
      else resolve({ ms: Number(seconds) * 1000, answer });
    });
  });
}

/** A server of its own with an empty database, in a folder of the scratch folder. */
async function freshServer(scratch: string, port: number): Promise<RunningServer> {
  return startServer({ host: "127.0.0.1", port, dataDir: mkdtempSync(join(scratch, "server-")), log: () => {} });
}

/** curl's first upload of the folder, to a fresh server. */
async function curlFirstUpload(project: string, scratch: string): Promise<number> {
  const server = await freshServer(scratch, 3001);
  try {
    const token = await login(server.url);
    const encoded = await formOf(project, await importTarget(token, "Press Line 4", server.url), "Press Line 4");
    const bodyFile = join(server.settings.dataDir, "body.bin");
    writeFileSync(bodyFile, encoded.body);
    return (await curlUpload(bodyFile, encoded.contentType, token, server.url)).ms;
  } finally {
    await server.close();
    rmSync(server.settings.dataDir, { recursive: true, force: true });
  }
}

// --- memory ------------------------------------------------------------------------------------

/** Samples the process tree until stopped, and once more then; answers the highest total (MB)
 *  and its parts. */
function sampler(root: number) {
  let peak = sampleTree(root);
  let running = true;
  const take = () => {
    const sample = sampleTree(root);
    if (sample.total > peak.total) peak = sample;
  };
  const loop = (async () => {
    while (running) {
      take();
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  return {
    async stop() {
      running = false;
      await loop;
      take();
      return peak;
    },
  };
}

async function idleTotal(root: number): Promise<number> {
  const totals: number[] = [];
  for (let i = 0; i < 5; i++) {
    totals.push(sampleTree(root).total);
    await new Promise((r) => setTimeout(r, 100));
  }
  return median(totals);
}

// --- the floor of the walk, in the same window ----------------------------------------------

// The page's clock is coarse, so the small calls are timed as one run.
const floorScript = `
  const [count, bigFile, done] = arguments;
  const ipc = window.__QUILLBRACE_IPC__;
  (async () => {
    for (let i = 0; i < 50; i++) await ipc.invoke("plugin:path|resolve_directory", { directory: 14 });
    let start = performance.now();
    for (let i = 0; i < count; i++) await ipc.invoke("plugin:path|resolve_directory", { directory: 14 });
    const smallMs = (performance.now() - start) / count;
    const reads = [];
    let bytes = 0;
    for (let i = 0; i < 5; i++) {
      start = performance.now();
      bytes = (await ipc.invoke("plugin:fs|read_file", { path: bigFile })).byteLength;
      reads.push(performance.now() - start);
    }
    reads.sort((a, b) => a - b);
    return { smallMs, bytesPerMs: bytes / reads[2] };
  })().then(done, (error) => done({ error: String(error) }));`;

async function walkFloor(app: Launch, bigFile: string): Promise<{ smallMs: number; bytesPerMs: number }> {
  const answer = await app.session.executeAsync<{ smallMs: number; bytesPerMs: number; error?: string }>(floorScript, [1000, bigFile]);
  if (answer.error) throw new Error(`the floor's calls failed: ${answer.error}`);
  return answer;
}

// When the dialog first shows the list, in the page, on the wall clock this process shares with
// it: polling the page's text would add up to its interval.
const listShownScript = `
  const label = arguments[0];
  window.__qbListShownAt = undefined;
  new MutationObserver((_, observer) => {
    const dialog = document.querySelector("[role=dialog]");
    if (dialog && dialog.innerText.includes(label)) {
      window.__qbListShownAt = Date.now();
      observer.disconnect();
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`;

// --- the page's steps one by one ---------------------------------------------------------

const frontend = join(repoRoot, "frontend/src");

// Every import of the native invoke gets its duration written down: [command, ms].
const timedInvoke: Plugin = {
  name: "timed-invoke",
  setup(builder) {
    builder.onResolve({ filter: /\/invoke$/ }, (args) =>
      args.importer.endsWith("timed-invoke") ? undefined : { path: "timed-invoke", namespace: "bench" },
    );
    builder.onLoad({ filter: /.*/, namespace: "bench" }, () => ({
      resolveDir: join(frontend, "native"),
      loader: "js",
      contents: `
        import { invoke as call, isInShell } from ${JSON.stringify(join(frontend, "native/invoke.ts"))};
        export { isInShell };
        export function invoke(command, args, options) {
          const start = performance.now();
          const note = () => (window.__qbCalls ??= []).push([command, performance.now() - start]);
          return call(command, args, options).then((value) => { note(); return value; }, (error) => { note(); throw error; });
        }`,
    }));
  },
};

async function pageBundle(): Promise<string> {
  const result = await build({
    stdin: {
      contents: `
        export { walkFolder, buildUploadForm } from "./floor/importFolder.ts";
        export { encodeFormData } from "./native/formData.ts";
        export { nativeFetch } from "./native/platformFetch.ts";`,
      resolveDir: frontend,
      loader: "ts",
    },
    bundle: true,
    write: false,
    format: "iife",
    globalName: "__qbImportBench",
    footer: { js: "window.__qbImport = __qbImportBench;" },
    plugins: [timedInvoke],
    // The build settings the sign-in modules read; the steps use none of them.
    define: Object.fromEntries(["__QB_DEFAULT_API_BASE_URL__", "__QB_DEMO_USERS__", "__QB_DEMO_PASSWORD__"].map((name) => [name, '""'])),
    logLevel: "silent",
  });
  return result.outputFiles[0].text;
}

interface Steps {
  walkMs: number;
  files: number;
  encodeMs: number;
  bodyBytes: number;
  sendMs: number;
  calls: Record<string, { count: number; ms: number }>;
  status: number;
  error?: string;
}

// Kept in window.__qbRunning and polled, so that no script outlives WebDriver's time-out.
const stepsScript = `
  const [root, deviceId, machineName, url, token, done] = arguments;
  const { walkFolder, buildUploadForm, encodeFormData, nativeFetch } = window.__qbImport;
  window.__qbRunning = (async () => {
    const sum = () => {
      const calls = {};
      for (const [command, ms] of window.__qbCalls ?? []) {
        const entry = (calls[command] ??= { count: 0, ms: 0 });
        entry.count += 1;
        entry.ms += ms;
      }
      window.__qbCalls = [];
      return calls;
    };
    window.__qbCalls = [];
    let start = performance.now();
    const files = [];
    await walkFolder(root, "", files);
    const walkMs = performance.now() - start;
    const walkCalls = sum();
    const form = buildUploadForm(deviceId, machineName, files);
    start = performance.now();
    const encoded = await encodeFormData(form);
    const encodeMs = performance.now() - start;
    // The dialog's request: nativeFetch encodes the form again, which the send time includes.
    start = performance.now();
    const response = await nativeFetch(url, { method: "POST", headers: { Authorization: "Bearer " + token }, body: form });
    await response.text();
    const sendMs = performance.now() - start;
    return { walkMs, files: files.length, encodeMs, bodyBytes: encoded.body.length, sendMs, status: response.status,
             calls: { ...walkCalls, ...sum() } };
  })().catch((error) => ({ error: String(error) }));
  const timer = setTimeout(() => done(null), 20000);
  window.__qbRunning.then((answer) => { clearTimeout(timer); done(answer); });`;

const pollScript = `const done = arguments[0];
  const timer = setTimeout(() => done(null), 20000);
  window.__qbRunning.then((answer) => { clearTimeout(timer); done(answer); });`;

async function pageSteps(app: Launch, root: string, deviceId: string, token: string): Promise<Steps> {
  let answer = await app.session.executeAsync<Steps | null>(stepsScript, [root, deviceId, "Bench steps", `${devServer}/api/agent/sync`, token]);
  while (answer === null) answer = await app.session.executeAsync<Steps | null>(pollScript);
  if (answer.error) throw new Error(`the steps in the page failed: ${answer.error}`);
  return answer;
}

// --- the run -----------------------------------------------------------------------------------

async function main() {
  const scratch = mkdtempSync(join(tmpdir(), "qb-import-bench-"));
  let server = await freshServer(scratch, 3000);
  let app: Launch | undefined;
  try {
    const project = join(scratch, "Press Line 4");
    const written = writeProject(project);
    console.log(`load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")} on 8 CPUs (figures move with it)`);
    console.log(`project: ${written.files} files, ${(written.bytes / MB).toFixed(1)} MB (sizes from ${Math.min(...fileSizes())} B to ${Math.max(...fileSizes()) / MB} MB)`);

    app = await launch();
    await signIn(app.session);
    await waitForText(app.session, (text) => text.includes("No machines yet"));
    const root = shellPid(app.home);
    await new Promise((r) => setTimeout(r, 1000));
    const idle = await idleTotal(root);

    // 1. The user's way: the picker, the walk, then "Import" to "Import complete".
    await clickButton(app.session, "Import Project Folder");
    await app.session.click("#import-folder");
    const listed = `— ${written.files} files`;
    await app.session.execute(listShownScript, [listed]);
    chooseInNativeDialog("Select Project Folder", project);
    let start = Date.now();
    await waitForText(app.session, (text) => text.includes(listed), "[role=dialog]", 300_000);
    const shownAt = await app.session.execute<number | null>("return window.__qbListShownAt ?? null");
    const pickMs = (shownAt ?? Date.now()) - start;
    // Sampled only once the list is there (the walk only adds to memory): reading a process's
    // memory map holds up its changes to the map, and sampling every 20 ms slowed the walk by half.
    const afterWalk = sampleTree(root);
    const floor = await walkFloor(app, join(project, "io", "block 1992.st"));

    let memory = sampler(root);
    start = Date.now();
    await clickButton(app.session, `Import ${written.files} files`);
    const done = await waitForText(app.session, (text) => text.includes("Import complete"), "[role=dialog]", 300_000);
    const importMs = Date.now() - start;
    const afterImport = await memory.stop();
    if (!done.includes(`${written.files} files imported`)) throw new Error(`the dialog says: ${done}`);

    // 2. curl posting the same body from disk: first uploads, each to a fresh server, then
    // repeats to the dialog's server.
    const firstCurls: number[] = [];
    for (let i = 0; i < 3; i++) firstCurls.push(await curlFirstUpload(project, scratch));
    const token = await login();
    const deviceId = await importTarget(token, "Press Line 4");
    const encoded = await formOf(project, deviceId, "Press Line 4");
    const bodyFile = join(scratch, "body.bin");
    writeFileSync(bodyFile, encoded.body);
    const curls: number[] = [];
    for (let i = 0; i < 3; i++) curls.push((await curlUpload(bodyFile, encoded.contentType, token)).ms);

    // 3. The page's steps one by one, in the same window, to a fresh server again: its upload
    // is a first one, as the dialog's was.
    await server.close();
    server = await freshServer(scratch, 3000);
    const stepsToken = await login();
    const stepsDevice = await importTarget(stepsToken, "Press Line 4");
    await app.session.execute(await pageBundle());
    memory = sampler(root);
    const steps = await pageSteps(app, project, stepsDevice, stepsToken);
    const afterSteps = await memory.stop();
    if (steps.status !== 200) throw new Error(`the steps' upload answered ${steps.status}`);

    const call = (name: string) => steps.calls[`plugin:${name}`] ?? { count: 0, ms: 0 };
    const fmt = (ms: number) => `${Math.round(ms)} ms`;
    console.log(`\n## Import of ${written.files} files, ${(encoded.body.length / MB).toFixed(1)} MB of form body`);
    table(
      ["step", "time", "notes"],
      [
        ["pick to list (walk + native reads), in the dialog", fmt(pickMs), "from the picker's Return to the folder button's text"],
        ["Import to Import complete, in the dialog", fmt(importMs), "import target, form encoding, body into the shell, send, server"],
        ["curl, first upload to a fresh server (median of 3)", fmt(median(firstCurls)), firstCurls.map(fmt).join(", ")],
        ["curl, the same body again (median of 3)", fmt(median(curls)), `${curls.map(fmt).join(", ")}; the server stores no blob anew`],
        ["ratio dialog import / curl's first upload", (importMs / median(firstCurls)).toFixed(1), "the same work on the server's side"],
        ["ratio dialog import / curl's repeat", (importMs / median(curls)).toFixed(1), ""],
      ],
    );
    const floorMs = written.files * floor.smallMs + written.bytes / floor.bytesPerMs;
    console.log(`\n## The walk against its floor (one call at a time), same window`);
    table(
      ["", "time", "notes"],
      [
        ["walk per file: pick to list ÷ files", `${(pickMs / written.files).toFixed(3)} ms`, `${written.files} files, the picker's own answer included`],
        ["bridge small round trip (resolve_directory, 1000 calls)", `${floor.smallMs.toFixed(3)} ms`, "side channel, after the pick"],
        ["bridge bulk rate (read_file of the 6 MB file, median of 5)", `${(floor.bytesPerMs * 1000 / MB).toFixed(0)} MiB/s`, ""],
        ["floor: files × round trip + bytes at the bulk rate", fmt(floorMs), `${fmt(written.files * floor.smallMs)} + ${fmt(written.bytes / floor.bytesPerMs)}`],
      ],
    );
    const pickVerdict = pickMs <= pickTargetMs ? "met" : "MISSED";
    console.log(`pick to list: ${fmt(pickMs)} (target ≤ ${pickTargetMs} ms) ${pickVerdict}${shownAt === null ? " (seen by polling)" : ""}`);
    ratioLine("pick to list ÷ floor", pickMs / floorMs, pickFloorTarget);
    console.log("\n## The page's steps one by one (same window, same folder)");
    table(
      ["step", "time", "native calls"],
      [
        ["walk: listings", fmt(call("fs|read_dir").ms), String(call("fs|read_dir").count)],
        ["walk: file reads", fmt(call("fs|read_file").ms), String(call("fs|read_file").count)],
        ["walk in all", fmt(steps.walkMs), `${steps.files} files`],
        ["form encoding (the page's encoder)", fmt(steps.encodeMs), `${(steps.bodyBytes / MB).toFixed(1)} MB`],
        ["request: encoding again + body into the shell", fmt(steps.sendMs - call("http|fetch_send").ms - call("http|fetch_read_body").ms), `http|fetch ${fmt(call("http|fetch").ms)}`],
        ["request: HTTP send and the server's answer", fmt(call("http|fetch_send").ms), "includes the server's work (a first upload)"],
        ["request in all", fmt(steps.sendMs), ""],
      ],
    );
    console.log("\n## Memory: the process tree's PSS, peak above idle");
    const rise = (peak: { total: number }) => `${(peak.total - idle).toFixed(0)} MB`;
    const parts = (peak: { parts: Map<string, number> }) =>
      [...peak.parts].filter(([name]) => !name.endsWith("shmem")).map(([name, mb]) => `${name} ${mb.toFixed(0)}`).join(", ");
    table(
      ["phase", "peak above idle", "peak by process (MB)"],
      [
        ["idle (signed in, empty floor)", `${idle.toFixed(0)} MB total`, ""],
        ["pick and walk", rise(afterWalk), parts(afterWalk)],
        ["import", rise(afterImport), parts(afterImport)],
        ["steps one by one", rise(afterSteps), parts(afterSteps)],
      ],
    );
  } finally {
    await app?.stop();
    if (app) removeHome(app.home);
    await server.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exitCode = 1;
});
