// Bytes back to the page hold no descriptor each: many file reads on every transport leave the
// shell and its web process with as many descriptors as before, a folder walk of thousands of
// files finishes under a limit of 1,024 descriptors, and a web process out of descriptors fails
// the one call with a text saying what failed.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { processTree, shellPid } from "../../bench/startup/process_tree";
import { chooseInNativeDialog, clickButton, waitForText } from "../lib/floor";
import { signIn } from "../lib/demo";
import { withoutExtension, type Launch, type LaunchOptions } from "../lib/harness";
import { perTest } from "../lib/perTest";

const run = perTest();

const pattern = (size: number, seed: number) => Buffer.from(Array.from({ length: size }, (_, i) => (i * 131 + seed) & 255));
const descriptors = (pid: number) => readdirSync(`/proc/${pid}/fd`).length;

/** The shell and its web process (the one WebKit process that holds the page). */
function processes(launched: Launch): { shell: number; web: number } {
  const shell = shellPid(launched.home);
  const web = processTree(shell).find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "WebKitWebProces";
    } catch {
      return false;
    }
  });
  if (!web) throw new Error("no web process under the shell");
  return { shell, web };
}

async function start(options: LaunchOptions = {}): Promise<Launch> {
  const app = await run.launch(options);
  mkdirSync(app.dataDir, { recursive: true });
  return app;
}

// `count` reads through `via`, the sizes taking turns; answers how many came back whole.
const readScript = `
  const [via, paths, sizes, count, done] = arguments;
  const ipc = window.__QUILLBRACE_IPC__;
  (async () => {
    let whole = 0;
    for (let i = 0; i < count; i++) {
      const k = i % 20 === 19 ? paths.length - 1 : i % (paths.length - 1);
      const bytes = await ipc.invokeVia(via, "plugin:fs|read_file", { path: paths[k] });
      if (bytes.byteLength === sizes[k] && new Uint8Array(bytes)[sizes[k] - 1] === ((sizes[k] - 1) * 131 + k) % 256) whole++;
    }
    return whole;
  })().then(done, (e) => done(String(e)));`;

it("keeps the shell's and the web process's descriptors bounded over many reads on every transport", { timeout: 240_000 }, async () => {
  const launched = await start();
  const sizes = [4 * 1024, 64 * 1024, 1024 * 1024];
  const paths = sizes.map((size, k) => {
    const path = join(launched.dataDir, `read-${size}.bin`);
    writeFileSync(path, pattern(size, k));
    return path;
  });
  const transports = withoutExtension ? ["scheme", "channel"] : ["side", "scheme", "channel"];
  // Once on each, so that whatever a transport makes at its first use is there when idle.
  for (const via of transports) expect(await launched.session.executeAsync(readScript, [via, paths, sizes, 3])).toBe(3);
  const { shell, web } = processes(launched);
  const idle = { shell: descriptors(shell), web: descriptors(web) };
  const calls = 1200; // more than the dispatcher remembers, in runs short enough for one script each
  const run = 200;
  for (const via of transports) {
    for (let done = 0; done < calls; done += run)
      expect(await launched.session.executeAsync(readScript, [via, paths, sizes, run]), via).toBe(run);
    expect(descriptors(shell) - idle.shell, `shell after ${via}`).toBeLessThanOrEqual(64);
    expect(descriptors(web) - idle.web, `web process after ${via}`).toBeLessThanOrEqual(64);
  }
});

it("walks a folder of 3,000 files under a limit of 1,024 descriptors, and the window answers throughout", { timeout: 300_000 }, async () => {
  const scratch = run.folder("qb-descriptors-");
  await run.server({ dataDir: join(scratch, "server") });
  const launched = await start({ descriptorLimit: 1024 });
  const folder = join(scratch, "Line 9");
  const files = new Map<string, Buffer>();
  for (let i = 0; i < 3000; i++) {
    const name = `${["src", "hmi/screens", "io"][i % 3]}/block ${String(i).padStart(4, "0")}.st`;
    files.set(name, pattern(4096, i));
  }
  for (const [name, bytes] of files) {
    mkdirSync(join(folder, name, ".."), { recursive: true });
    writeFileSync(join(folder, name), bytes);
  }
  const { shell, web } = processes(launched);
  expect(readFileSync(`/proc/${shell}/limits`, "utf8")).toMatch(/Max open files\s+1024\s+1024/);

  await signIn(launched.session);
  await waitForText(launched.session, (text) => text.includes("No machines yet"));
  await clickButton(launched.session, "Import Project Folder");
  await launched.session.click("#import-folder");
  chooseInNativeDialog("Select Project Folder", folder);
  // The page answers while the walk goes on.
  const answers: number[] = [];
  let listed = "";
  for (let attempt = 0; attempt < 1200 && !listed.includes("— 3000 files"); attempt++) {
    const before = Date.now();
    listed = await launched.session.execute<string>("return document.querySelector('[role=dialog]')?.innerText ?? ''");
    answers.push(Date.now() - before);
    await new Promise((r) => setTimeout(r, 100));
  }
  expect(listed).toContain("Line 9 — 3000 files");
  expect(Math.max(...answers)).toBeLessThan(5000);
  expect(descriptors(shell)).toBeLessThan(512);
  expect(descriptors(web)).toBeLessThan(512);

  await clickButton(launched.session, "Import 3000 files");
  const done = await waitForText(launched.session, (text) => text.includes("Import complete"), "[role=dialog]", 120_000);
  expect(done).toContain("3000 files imported");
});

it.skipIf(withoutExtension)("fails a call whose body the web process cannot hand over with a text, and the next call works", async () => {
  const launched = await start();
  const { web } = processes(launched);
  const write = (size: number) =>
    launched.session.executeAsync<string>(
      `const [size, done] = arguments;
       window.__QUILLBRACE_IPC__.invokeVia("side", "plugin:fs|write_text_file", new Uint8Array(size).fill(7),
         { headers: { path: "written.bin", options: JSON.stringify({ baseDir: 14 }) } })
         .then(() => done("written"), (e) => done(typeof e === "string" ? "text: " + e : "object: " + String(e)));`,
      [size],
    );
  expect(await write(10_000)).toBe("written");
  // The lowest free number: the next descriptor would take it, and none is allowed from it on.
  // Another thread of the web process may close one in between, leaving a hole below the limit:
  // the write then still succeeds, and the limit is set again from a fresh listing.
  let outcome = "";
  for (let attempt = 0; attempt < 5 && (attempt === 0 || outcome === "written"); attempt++) {
    const used = new Set(readdirSync(`/proc/${web}/fd`).map(Number));
    let lowest = 0;
    while (used.has(lowest)) lowest++;
    execFileSync("prlimit", [`--pid=${web}`, `--nofile=${lowest}:`]);
    try {
      outcome = await write(10_000);
    } finally {
      execFileSync("prlimit", [`--pid=${web}`, "--nofile=4096:"]);
    }
  }
  expect(outcome).toBe("text: the request body could not be sent: memfd_create: Too many open files");
  expect(await write(20_000)).toBe("written");
  expect(readFileSync(join(launched.dataDir, "written.bin")).length).toBe(20_000);
  expect(await launched.session.execute("return window.__QUILLBRACE_IPC__.transport")).toBe("side");
});
