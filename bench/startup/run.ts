// Start-up of the shell against a bare GTK + WebKitGTK window loading the same front end from
// disk, both as a user starts them: time from exec to the first page load finished, and the
// peak PSS of the whole process tree (web and network processes included). Runs alternate
// between the two, each launch with its own fresh HOME and XDG folders. Run inside
// scripts/with-session.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { repoRoot, sandboxEnv } from "../../e2e/lib/harness";
import { median, ratioLine, table } from "./report";
import { processTree } from "./process_tree";

const runs = Number(process.env.QB_BENCH_RUNS ?? 10);
const settleMs = 2000; // memory is sampled this long past the load, while the page settles
const sampleEveryMs = 50;
const loadTimeoutMs = 30_000;
// Where the shell turns GPU compositing off (software GL), it must beat WebKit's default there.
const targets = {
  kept: { start: 1.1, memory: 1.05 },
  noGpu: { start: 1.0, memory: 0.9 },
};

const benchBin = join(repoRoot, "build/bench");
const probe = join(benchBin, "qb_startup_probe");
const compositingProbe = join(benchBin, "qb_compositing_probe");
const bare = join(benchBin, "qb_bare_window");
const shipped = join(repoRoot, "build/quillbrace-desktop");

// WebKit's switches of the compositing path; the shell leaves them to the user.
const compositingOverrides = [
  "WEBKIT_DISABLE_COMPOSITING_MODE",
  "WEBKIT_FORCE_COMPOSITING_MODE",
  "WEBKIT_DISABLE_DMABUF_RENDERER",
  "WEBKIT_FORCE_DMABUF_RENDERER",
];

const nowMs = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as the marker prints


interface Memory {
  pss: number; // kB
  private: number; // kB, pages no other process maps
}

function memoryKb(pid: number): Memory {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return { pss: field("Pss"), private: field("Private_Clean") + field("Private_Dirty") };
  } catch {
    return { pss: 0, private: 0 }; // gone meanwhile
  }
}

interface Launch {
  startMs?: number; // exec to load-finished
  peakPssMb?: number;
  peakPrivateMb?: number;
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

type Mode =
  | { kind: "time" } // nothing else runs meanwhile: reading smaps_rollup costs milliseconds of kernel time
  | { kind: "memory" } // sampled until settleMs past the load
  | { kind: "memory-for"; ms: number }; // a program without the marker, sampled for a fixed span

// As a user starts it: whatever compositing path each program picks for itself.
function userEnv(home: string): NodeJS.ProcessEnv {
  const env = sandboxEnv(home);
  for (const name of compositingOverrides) delete env[name];
  return env;
}

async function launch(command: string, args: string[], mode: Mode): Promise<Launch> {
  const home = mkdtempSync(join(tmpdir(), "qb-bench-home-"));
  const env = userEnv(home);
  const tree = new Set<number>();
  const result: Launch = {};
  let loadedAt: number | undefined;
  const started = nowMs();
  const child = spawn(command, args, { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr!.on("data", (d) => (stderr += d));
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

  const sampling = mode.kind !== "time";
  try {
    await new Promise<void>((resolve, reject) => {
      const tick = () => {
        if (child.exitCode !== null || child.signalCode !== null)
          return reject(new Error(`${command} ended early (${child.exitCode ?? child.signalCode}):\n${stderr}`));
        if (sampling) {
          let pss = 0;
          let own = 0;
          for (const pid of processTree(child.pid!)) {
            tree.add(pid);
            const memory = memoryKb(pid);
            pss += memory.pss;
            own += memory.private;
          }
          result.peakPssMb = Math.max(result.peakPssMb ?? 0, pss / 1024);
          result.peakPrivateMb = Math.max(result.peakPrivateMb ?? 0, own / 1024);
        } else {
          for (const pid of processTree(child.pid!)) tree.add(pid);
        }
        const now = nowMs();
        const done =
          mode.kind === "memory-for"
            ? now - started >= mode.ms
            : mode.kind === "memory"
              ? loadedAt !== undefined && now - loadedAt >= settleMs
              : result.rendered !== undefined;
        if (done) return resolve();
        if (now - started > loadTimeoutMs + settleMs)
          return reject(new Error(`${command}: no page load finished within ${loadTimeoutMs} ms:\n${stderr}`));
        setTimeout(tick, sampling ? sampleEveryMs : 50);
      };
      tick();
    });
  } finally {
    lines.close();
    await stop(child, tree);
    rmSync(home, { recursive: true, force: true });
  }
  return result;
}

type ProbeCosts = Record<"choice" | "egl-query" | "egl-display", number[]> & { decision: string };

// The compositing choice in fresh processes, as the shell meets it at start, and its dearer
// branches as they would run on a machine where they are reached.
function compositingCosts(): ProbeCosts {
  const home = mkdtempSync(join(tmpdir(), "qb-bench-home-"));
  const env = userEnv(home);
  const costs: ProbeCosts = { choice: [], "egl-query": [], "egl-display": [], decision: "" };
  try {
    for (let run = 0; run < runs; run++)
      for (const what of ["choice", "egl-query", "egl-display"] as const) {
        const [ms, ...text] = execFileSync(compositingProbe, [what], { env, encoding: "utf8" }).trim().split(" ");
        if (Number(ms) >= 0) costs[what].push(Number(ms));
        if (what === "choice") costs.decision = text.join(" ");
      }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
  return costs;
}

interface Round {
  bare: Launch;
  product: Launch;
  bareMemory: Launch;
  productMemory: Launch;
  shippedMemory: Launch;
}

async function main() {
  for (const binary of [probe, compositingProbe, bare, shipped])
    if (!existsSync(binary)) throw new Error(`${binary} is missing: run scripts/run-bench (it builds the benchmark programs)`);
  const dist = join(repoRoot, "dist");
  if (!existsSync(join(dist, "index.html"))) throw new Error("dist/index.html is missing: run `make build` first");
  // Both shells must carry the dist/ the bare window reads, or the two would load different pages.
  const bundle = /src="(\/assets\/[^"]+\.js)"/.exec(readFileSync(join(dist, "index.html"), "utf8"))?.[1];
  for (const binary of [probe, shipped])
    if (!bundle || !readFileSync(binary).includes(bundle))
      throw new Error(`${binary} does not embed the dist/ on disk (main bundle ${bundle}): rebuild with \`make bench\``);
  const subjects = {
    bare: (mode: Mode) => launch(bare, [dist], mode),
    product: (mode: Mode) => launch(probe, [], mode),
  };
  const costs = compositingCosts();
  const rounds: Round[] = [];
  // Round 0 warms the file cache and the session's accessibility bus; it is not counted.
  for (let round = 0; round <= runs; round++) {
    // Which of the two goes first alternates, so a drift of the machine hits both alike.
    const order = round % 2 === 0 ? (["bare", "product"] as const) : (["product", "bare"] as const);
    const timed: Partial<Record<"bare" | "product", Launch>> = {};
    const sampled: Partial<Record<"bare" | "product", Launch>> = {};
    for (const name of order) timed[name] = await subjects[name]({ kind: "time" });
    for (const name of order) sampled[name] = await subjects[name]({ kind: "memory" });
    // The shipped binary prints nothing; it is sampled for as long as its twin was.
    const shippedMemory = await launch(shipped, [], { kind: "memory-for", ms: sampled.product!.startMs! + settleMs });
    if (round > 0)
      rounds.push({ bare: timed.bare!, product: timed.product!, bareMemory: sampled.bare!, productMemory: sampled.product!, shippedMemory });
    process.stderr.write(round === 0 ? "startup: warm-up done\n" : `startup: round ${round}/${runs}\n`);
  }

  const column = (pick: (r: Round) => number | undefined) => rounds.map(pick).filter((v): v is number => v !== undefined);
  const startBare = column((r) => r.bare.startMs);
  const startProduct = column((r) => r.product.startMs);
  const pssBare = column((r) => r.bareMemory.peakPssMb);
  const pssProduct = column((r) => r.productMemory.peakPssMb);
  const pssShipped = column((r) => r.shippedMemory.peakPssMb);
  const ownBare = column((r) => r.bareMemory.peakPrivateMb);
  const ownProduct = column((r) => r.productMemory.peakPrivateMb);
  const ownShipped = column((r) => r.shippedMemory.peakPrivateMb);
  const unrendered = rounds.filter((r) => [r.bare, r.product, r.bareMemory, r.productMemory].some((l) => !(l.rendered! > 0))).length;

  const range = (values: number[], digits = 1) =>
    values.length === 0
      ? "–"
      : `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)})`;
  console.log(`\n## The shell's compositing choice on this machine: ${costs.decision}`);
  console.log(`What it costs, once per start (median of ${runs} fresh processes, min–max in brackets):`);
  table(
    ["", "ms"],
    [
      ["the choice as the shell makes it here", range(costs.choice, 3)],
      ["EGL device query (asked only when no render node is a known GPU's)", range(costs["egl-query"])],
      ["one EGL display on Mesa's software driver (the query's cost per virtual GPU)", range(costs["egl-display"])],
    ],
  );
  const target = costs.decision.startsWith("no GPU compositing") ? targets.noGpu : targets.kept;

  console.log(`\n## Start-up (median of ${rounds.length} runs, min–max in brackets)`);
  table(
    ["", "exec → load finished (ms)", "peak PSS of the tree (MB)", "peak private (MB)"],
    [
      ["bare GTK + WebKitGTK window, dist/ from disk", range(startBare), range(pssBare), range(ownBare)],
      ["quillBrace shell", range(startProduct), range(pssProduct), range(ownProduct)],
      ["quillBrace shell, shipped binary", "–", range(pssShipped), range(ownShipped)],
    ],
  );
  ratioLine("start time, shell ÷ bare", median(startProduct) / median(startBare), target.start);
  ratioLine("peak memory (PSS), shell ÷ bare", median(pssProduct) / median(pssBare), target.memory);
  if (unrendered > 0) console.log(`WARNING: in ${unrendered} round(s) a page rendered nothing: those figures flatter it`);
  console.log(
    [
      "How: every launch gets a fresh HOME and no WebKit compositing switch in its environment, so the",
      "bare window takes WebKit's default path and the shell its own choice. The clock starts just",
      "before exec and stops when the web view's first \"load-changed\" FINISHED is emitted, seen by the",
      "same GObject emission hook in both programs (bench/startup/load_marker.c); the shell is timed as",
      "build/bench/qb_startup_probe, the product's library and run() with that hook added. Memory",
      "comes from separate launches (reading smaps_rollup costs ~20 ms of kernel time per sample): PSS",
      `and private pages summed over the process tree every ${sampleEveryMs} ms until ${settleMs} ms past the load.`,
      "The shipped binary, without the hook, is sampled for the same span. PSS shares library pages with",
      "every process mapping them, so other WebKit processes on the machine lower it; the private column",
      "does not move with them.",
    ].join("\n"),
  );
}

main().catch((failure) => {
  console.error(String(failure?.stack ?? failure));
  process.exit(1);
});
