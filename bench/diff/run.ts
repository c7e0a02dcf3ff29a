// The compare page's line diff in the real page, in the real shell against the stand-in server:
// two 10,000-line structured-text files with 1 % of their lines changed, and two 2 MB JSON files
// with scattered changes. For each, the time from the click that opens the file's row to its rows
// drawn (first with the blobs fetched, then again from the query cache), and the longest stall
// of the page's script thread meanwhile (an input event waits at most that long); the semantic
// analysis of the file, which the page asks for after the contents, is not waited for. Worked out on
// the diff worker, and for comparison on the page's own thread. Run inside scripts/with-session
// and a private network namespace (port 3000).
import { compareUrl, signIn, startDemoServer } from "../../e2e/lib/demo";
import { fileList } from "../../e2e/lib/comparePage";
import { launch, removeHome } from "../../e2e/lib/harness";
import type { Session } from "../../e2e/lib/webdriver";
import { median, table } from "../startup/report";

const runs = Number(process.env.QB_BENCH_DIFF_RUNS ?? 5);
const drawnTargetMs = 300;
const stallTargetMs = 100;

// A reproducible pseudo-random sequence.
function random(seed: number) {
  return () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
}

function structuredText(lines: number, changedShare: number, seed: number): [string, string] {
  const before = Array.from({ length: lines }, (_, i) =>
    i % 50 === 0 ? `(* Station ${i / 50}: step chain *)` : `    Step${i} := Step${i - 1} AND Sensor${i % 97} AND NOT Fault${i % 13}; // ${i}`,
  );
  const after = [...before];
  const next = random(seed);
  for (let changed = 0; changed < lines * changedShare; ) {
    const at = Math.floor(next() * lines);
    if (after[at] !== before[at]) continue;
    after[at] = `    Step${at} := Step${at - 1} AND Sensor${(at * 7) % 97}; // ${at} changed`;
    changed++;
  }
  return [before.join("\n") + "\n", after.join("\n") + "\n"];
}

function jsonPair(bytes: number, changes: number, seed: number): [string, string] {
  const records: { id: number; tag: string; address: string; limits: number[]; enabled: boolean }[] = [];
  for (let i = 0; JSON.stringify(records).length < bytes; i += 100) {
    for (let j = i; j < i + 100; j++) records.push({ id: j, tag: `Line1.Cell${j % 40}.Signal${j}`, address: `%IX${j % 512}.${j % 8}`, limits: [j % 10, (j % 10) + 5.5], enabled: j % 3 !== 0 });
  }
  const before = JSON.stringify({ project: "Press Line", version: 7, signals: records });
  const next = random(seed);
  for (let i = 0; i < changes; i++) records[Math.floor(next() * records.length)]!.limits[1] = 99.5 + i;
  return [before, JSON.stringify({ project: "Press Line", version: 8, signals: records })];
}

// Opens the row (or re-opens it from the cache), waits for its rows on the screen, and answers
// the time and the longest gap between ticks of a 5 ms timer (an input would wait that long).
const measureScript = `
  const [path, done] = arguments;
  const button = [...document.querySelectorAll("main button[aria-expanded]")].find((b) => b.querySelector(".font-mono")?.textContent === path);
  if (button.getAttribute("aria-expanded") === "true") button.click();
  let last = performance.now(), stall = 0;
  const probe = setInterval(() => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; }, 5);
  const start = performance.now();
  button.click();
  const row = button.parentElement;
  const check = () => {
    // The diff's box, under the semantic analysis (whose answer is not waited for), and its rows
    // in as many tables as it is drawn in.
    const diff = row.lastElementChild?.lastElementChild;
    if (!diff?.querySelector("table") || diff.matches("[aria-busy]") || diff.querySelector("[aria-busy]")) return requestAnimationFrame(check);
    const rows = [...diff.querySelectorAll("tr")];
    // The frame after the one that holds the table: the rows are on the screen.
    requestAnimationFrame(() => {
      const ms = performance.now() - start;
      setTimeout(() => {
        clearInterval(probe);
        let sum = 0;
        for (const ch of rows.map((r) => r.textContent).join("")) sum = (sum * 31 + ch.charCodeAt(0)) >>> 0;
        done({ ms, stall: Math.max(stall, performance.now() - last), rows: rows.length, checksum: sum });
      }, 20);
    });
  };
  requestAnimationFrame(check);`;

// The same probe with nothing to do: how long the page waits on a busy machine anyway.
const idleScript = `
  const [ms, done] = arguments;
  let last = performance.now(), stall = 0;
  const probe = setInterval(() => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; }, 5);
  setTimeout(() => { clearInterval(probe); done(stall); }, ms);`;

interface Sample {
  ms: number;
  stall: number;
  rows: number;
  checksum: number;
}

async function measure(session: Session, path: string): Promise<Sample> {
  return session.executeAsync<Sample>(measureScript, [path]);
}

async function main() {
  const demo = await startDemoServer();
  const app = await launch();
  try {
    // Two versions of one component: a check-in of each.
    const machine = (await demo.client.catalog.listMachines.query())[0]!;
    const component = (await demo.client.component.list.query()).find((c) => c.device.machine.id === machine.id && c.lockUser === null)!;
    const cr = (await demo.client.cr.listByMachine.query({ machineId: machine.id, activeOnly: true }))[0]!;
    const [stBefore, stAfter] = structuredText(10_000, 0.01, 7);
    const [jsonBefore, jsonAfter] = jsonPair(2 * 1024 * 1024, 60, 11);
    const ids: string[] = [];
    for (const [st, json] of [[stBefore, jsonBefore], [stAfter, jsonAfter]]) {
      await demo.client.component.checkout.mutate({ componentId: component.id });
      const commit = await demo.client.component.checkin.mutate({
        componentId: component.id, message: "bench", crId: cr.id,
        files: [{ path: "big/program.st", content: st }, { path: "big/signals.json", content: json }],
      });
      ids.push(commit.commitId);
    }
    const url = compareUrl({ id: ids[1]!, parentId: ids[0]! });

    await signIn(app.session);
    const cases = [
      { path: "big/program.st", label: `structured text, 10,000 lines, 1 % changed (${(stBefore.length / 1024).toFixed(0)} KB)` },
      { path: "big/signals.json", label: `JSON, ${(jsonBefore.length / 1024 / 1024).toFixed(1)} MB, 60 scattered changes` },
    ];
    const results: Record<string, { fetched: Sample[]; cached: Sample[] }> = {};
    for (const mode of ["worker", "page thread"] as const) {
      for (const c of cases) {
        const key = `${mode}|${c.path}`;
        results[key] = { fetched: [], cached: [] };
        for (let run = 0; run < runs; run++) {
          // A new page each run: an empty query cache, and the worker started anew.
          await app.session.navigate(url);
          await fileList(app.session);
          if (mode === "page thread") await app.session.execute("window.Worker = undefined");
          results[key].fetched.push(await measure(app.session, c.path));
          results[key].cached.push(await measure(app.session, c.path));
        }
      }
    }

    const idle = await app.session.executeAsync<number>(idleScript, [3000]);

    const ms = (v: number) => v.toFixed(0);
    const rows: string[][] = [];
    for (const c of cases) {
      for (const mode of ["worker", "page thread"]) {
        const { fetched, cached } = results[`${mode}|${c.path}`]!;
        rows.push([
          `${c.label}, ${mode}`,
          ms(median(fetched.map((s) => s.ms))),
          ms(median(cached.map((s) => s.ms))),
          ms(Math.max(...fetched.map((s) => s.stall), ...cached.map((s) => s.stall))),
          String(cached[0]!.rows),
        ]);
      }
      const sums = new Set([...Object.entries(results)].filter(([k]) => k.endsWith(c.path)).flatMap(([, r]) => [...r.fetched, ...r.cached].map((s) => s.checksum)));
      if (sums.size !== 1) throw new Error(`${c.path}: the rows differ between runs or modes`);
    }
    console.log(`\n## Line diff of an expanded file, click to rows drawn (median of ${runs} runs)`);
    table(["", "fetched (ms)", "cached (ms)", "longest stall (ms)", "rows"], rows);
    const worker = (path: string) => results[`worker|${path}`]!;
    const drawn = median(worker("big/program.st").cached.map((s) => s.ms));
    const fetchedDrawn = median(worker("big/program.st").fetched.map((s) => s.ms));
    console.log(`structured text rows drawn (worker, cached): ${ms(drawn)} ms (target ≤ ${drawnTargetMs} ms) ${drawn <= drawnTargetMs ? "met" : "MISSED"}; with the fetch ${ms(fetchedDrawn)} ms`);
    const stall = Math.max(...cases.flatMap((c) => [...worker(c.path).fetched, ...worker(c.path).cached].map((s) => s.stall)));
    console.log(`page answering input throughout (worker): longest stall ${ms(stall)} ms (target < ${stallTargetMs} ms) ${stall < stallTargetMs ? "met" : "MISSED"}`);
    console.log("rows identical in every run and both modes: yes");
    console.log(`for scale: the longest stall of the idle page over 3 s: ${ms(idle)} ms`);
  } finally {
    await app.stop();
    removeHome(app.home);
    await demo.server.close();
  }
}

main().catch((failure) => {
  console.error(String(failure?.stack ?? failure));
  process.exit(1);
});
