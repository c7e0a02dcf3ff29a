// Start-up of the shell against a bare GTK + WebKitGTK window loading the same front end from
// disk: time from exec to the first page load finished, and the peak PSS of the whole process
// tree (web and network processes included). Runs alternate between the two, each launch with
// its own fresh HOME and XDG folders. Run inside scripts/with-session.
import { spawn, type ChildProcess } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { repoRoot, sandboxEnv } from "../../e2e/lib/harness";
import { median, ratioLine, table } from "./report";

const runs = Number(process.env.QB_BENCH_RUNS ?? 10);
const settleMs = 2000; // memory is sampled this long past the load, while the page settles
const sampleEveryMs = 10;
const loadTimeoutMs = 30_000;
const targets = { start: 1.15, memory: 1.1 };

const benchBin = join(repoRoot, "build/bench");
const probe = join(benchBin, "qb_startup_probe");
const bare = join(benchBin, "qb_bare_window");
const shipped = join(repoRoot, "build/quillbrace-desktop");

const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as the marker prints

// The page of dist/ asks for its files at "/assets/...": from file:// that would be the file
// system's root, so the bare window gets a copy whose index.html says "./assets/..." instead.
function stageDist(): string {
  const dist = join(repoRoot, "dist");
  if (!existsSync(join(dist, "index.html"))) throw new Error("dist/index.html is missing: run `make build` first");
  const staged = mkdtempSync(join(tmpdir(), "qb-bench-dist-"));
  cpSync(dist, staged, { recursive: true });
  const index = join(staged, "index.html");
  writeFileSync(index, readFileSync(index, "utf8").replace(/(src|href)="\/(?!\/)/g, '$1="./'));
  return staged;
}

function childrenOf(pid: number): number[] {
  const out: number[] = [];
  let tasks: string[] = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    try {
      for (const child of readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" "))
        if (child.trim()) out.push(Number(child));
    } catch {
      // the task ended meanwhile
    }
  }
  return out;
}

function processTree(root: number): number[] {
  const seen: number[] = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift()!;
    if (seen.includes(pid)) continue;
    seen.push(pid);
    queue.push(...childrenOf(pid));
  }
  return seen;
}

function pssKb(pid: number): number {
  try {
    const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0; // gone, or not ours to read
  }
}

interface Launch {
  startMs?: number; // exec to load-finished
  peakPssMb: number;
  rendered?: number;
}

async function stop(child: ChildProcess, tree: Set<number>) {
  const group = -child.pid!;
  const exited = new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r(null) : child.once("exit", r)));
  try {
    process.kill(group, "SIGTERM");
  } catch {
    // already gone
  }
  await Promise.race([exited, new Promise((r) => setTimeout(r, 2000))]);
  try {
    process.kill(group, "SIGKILL");
  } catch {
    // already gone
  }
  // The next launch starts only once every process of this one is gone.
  for (let attempt = 0; attempt < 200 && [...tree].some((pid) => existsSync(`/proc/${pid}`)); attempt++)
    await new Promise((r) => setTimeout(r, 10));
}

/** With `sampleFor` the launch is sampled for that long and not timed (it prints no marker). */
async function launch(command: string, args: string[], sampleFor?: number): Promise<Launch> {
  const home = mkdtempSync(join(tmpdir(), "qb-bench-home-"));
  const env = sandboxEnv(home);
  const started = nowMs();
  const child = spawn(command, args, { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr!.on("data", (d) => (stderr += d));
  const result: Launch = { peakPssMb: 0 };
  const tree = new Set<number>();
  let loadedAt: number | undefined;

  const lines = createInterface({ input: child.stdout! });
  lines.on("line", (line) => {
    const [word, value] = line.split(" ");
    if (word === "load-finished" && loadedAt === undefined) {
      loadedAt = Number(value);
      result.startMs = loadedAt - started;
    } else if (word === "rendered") {
      result.rendered = Number(value);
    }
  });

  try {
    await new Promise<void>((resolve, reject) => {
      const timer = setInterval(() => {
        if (child.exitCode !== null || child.signalCode !== null) {
          clearInterval(timer);
          reject(new Error(`${command} ended early (${child.exitCode ?? child.signalCode}):\n${stderr}`));
          return;
        }
        let total = 0;
        for (const pid of processTree(child.pid!)) {
          tree.add(pid);
          total += pssKb(pid);
        }
        result.peakPssMb = Math.max(result.peakPssMb, total / 1024);
        const now = nowMs();
        const done =
          sampleFor !== undefined
            ? now - started >= sampleFor
            : loadedAt !== undefined && now - loadedAt >= settleMs && result.rendered !== undefined;
        if (done) {
          clearInterval(timer);
          resolve();
        } else if (now - started > loadTimeoutMs + settleMs) {
          clearInterval(timer);
          reject(new Error(`${command}: no page load finished within ${loadTimeoutMs} ms:\n${stderr}`));
        }
      }, sampleEveryMs);
    });
  } finally {
    lines.close();
    await stop(child, tree);
    rmSync(home, { recursive: true, force: true });
  }
  return result;
}

async function main() {
  for (const binary of [probe, bare, shipped])
    if (!existsSync(binary)) throw new Error(`${binary} is missing: run scripts/run-bench (it builds the benchmark programs)`);
  const staged = stageDist();
  const pageUri = `file://${join(staged, "index.html")}`;
  const rounds: { bare: Launch; product: Launch; shipped: Launch }[] = [];
  try {
    // Round 0 warms the file cache and the session's accessibility bus; it is not counted.
    for (let round = 0; round <= runs; round++) {
      let bareRun: Launch;
      let productRun: Launch;
      if (round % 2 === 0) {
        bareRun = await launch(bare, [pageUri]);
        productRun = await launch(probe, []);
      } else {
        productRun = await launch(probe, []);
        bareRun = await launch(bare, [pageUri]);
      }
      // The shipped binary prints nothing; it is sampled for as long as its twin ran.
      const shippedRun = await launch(shipped, [], productRun.startMs! + settleMs);
      if (round > 0) rounds.push({ bare: bareRun, product: productRun, shipped: shippedRun });
      process.stderr.write(round === 0 ? "startup: warm-up done\n" : `startup: round ${round}/${runs}\n`);
    }
  } finally {
    rmSync(staged, { recursive: true, force: true });
  }

  const column = (pick: (r: (typeof rounds)[number]) => number | undefined) =>
    rounds.map(pick).filter((v): v is number => v !== undefined);
  const startBare = column((r) => r.bare.startMs);
  const startProduct = column((r) => r.product.startMs);
  const memBare = column((r) => r.bare.peakPssMb);
  const memProduct = column((r) => r.product.peakPssMb);
  const memShipped = column((r) => r.shipped.peakPssMb);
  const unrendered = rounds.filter((r) => !(r.bare.rendered! > 0) || !(r.product.rendered! > 0)).length;

  const range = (values: number[], digits: number) =>
    `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)})`;
  console.log(`\n## Start-up (median of ${rounds.length} runs, min–max in brackets)`);
  table(
    ["", "exec → load finished (ms)", "peak PSS of the tree (MB)"],
    [
      ["bare GTK + WebKitGTK window, dist/ from file://", range(startBare, 1), range(memBare, 1)],
      ["quillBrace shell", range(startProduct, 1), range(memProduct, 1)],
      ["quillBrace shell, shipped binary (memory only)", "–", range(memShipped, 1)],
    ],
  );
  ratioLine("start time, shell ÷ bare", median(startProduct) / median(startBare), targets.start);
  ratioLine("peak memory, shell ÷ bare", median(memProduct) / median(memBare), targets.memory);
  if (unrendered > 0) console.log(`WARNING: in ${unrendered} round(s) a page did not render: its figures flatter it`);
  console.log(
    [
      "How: each program runs from a fresh HOME; the clock starts just before exec and stops when",
      "the web view's first \"load-changed\" FINISHED is emitted, seen by the same GObject emission",
      "hook in both (bench/startup/load_marker.c; the shell is its own library and run() with that",
      "hook added, built as build/bench/qb_startup_probe). PSS is summed over the process tree from",
      `/proc/<pid>/smaps_rollup every ${sampleEveryMs} ms until ${settleMs} ms past the load. The shipped`,
      "binary, which has no hook, is sampled for the same span to show the hook costs nothing.",
    ].join("\n"),
  );
}

main().catch((failure) => {
  console.error(String(failure?.stack ?? failure));
  process.exit(1);
});
