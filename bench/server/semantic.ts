// The semantic analysis (what expanding a row of the compare page asks) of heavy and
// pathological pairs of versions: for each, the time of `commit.getSemanticDiff`, what it
// answered, and the p99 wait of 20 small requests sent while it runs, against the target.
import { median, table } from "../startup/report";
import { type BenchServer, percentile, waitsWhile } from "./harness";

export const waitTargetMs = 100;

interface Case {
  name: string;
  path: string;
  before: string;
  after: string;
}

const lines = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => line(i)).join("\n") + "\n";
const program = (vars: string, body: string) => `PROGRAM Main\nVAR\n${vars}\nEND_VAR\n${body}END_PROGRAM\n`;
const steps = (n: number) => lines(n, (i) => `Step${i} := Sensor${i % 97} AND NOT Fault${i % 13} AND GuardClosed; // step ${i} of the sequence`);
const csv = (tag: string, n: number) => "id,tag,setpoint,unit\n" + lines(n, (i) => `${i},${tag}-${i},${(i * 0.37).toFixed(2)},bar`);
const longLines = (tag: string) => Array.from({ length: 20 }, (_, i) => `${tag}${i} `.repeat(Math.ceil(2_000_000 / (tag.length + 3)))).join("\n");
const noise = (seed: number, n: number) => {
  let s = seed;
  return lines(n, () => "abcd"[((s = (Math.imul(s, 1103515245) + 12345) >>> 0) >>> 30)]!);
};

function cases(): Case[] {
  const guarded = program("    GuardClosed : BOOL;\n    Valve AT %QX0.1 : BOOL;", steps(16_000));
  const limits = (from: number) => lines(1001, (i) => `IF Level${i} > ${from + i}.0 THEN Valve := FALSE; END_IF;`);
  const word = "w".repeat(190_000);
  return [
    { name: "no common line, 40,000 lines of text", path: "big.txt", before: lines(40_000, (i) => `old line ${i}`), after: lines(40_000, (i) => `new line ${i}`) },
    { name: "no common line, 40,000-line program", path: "program.st", before: program("", steps(40_000).replace(/Step/g, "Old")), after: program("", steps(40_000).replace(/Step/g, "New")) },
    { name: "two CSV versions without a common line, 100,000 lines", path: "setpoints.csv", before: csv("old", 100_000), after: csv("new", 100_000) },
    { name: "two 40 MB long-line texts", path: "dump.txt", before: longLines("aa"), after: longLines("bb") },
    { name: "a line search past the work bound", path: "noise.txt", before: noise(5, 20_000), after: noise(6, 20_000) },
    { name: "16,000-line program, a safety signal forced", path: "main.st", before: guarded, after: guarded.replace("END_PROGRAM", "GuardClosed := TRUE;\nEND_PROGRAM") },
    {
      name: "1,001 limit changes and an address change",
      path: "main.st",
      before: program("    Valve AT %QX0.1 : BOOL;", limits(0)),
      after: program("    Valve AT %QX0.2 : BOOL;", limits(5000)),
    },
    { name: "190,000-character word in a string literal", path: "main.st", before: program("", `Msg := '${word}';\n`), after: program("", `Msg := '${word}x';\n`) },
    { name: "VAR x 31,666 times without END_VAR", path: "main.st", before: "VAR x ".repeat(31_666), after: "VAR x ".repeat(31_667) },
  ];
}

/**
 * Prints the table; answers whether every row met the target. `only`, when given, keeps the
 * cases whose name holds one of its texts (an older tree takes minutes on some).
 */
export async function semanticRows(server: BenchServer, calls: number, only: string[] = []): Promise<boolean> {
  const rows: string[][] = [];
  let met = true;
  const idle = await waitsWhile(server, () => new Promise((r) => setTimeout(r, 50)));
  rows.push(["idle server", "", "", "", percentile(idle.waits, 99).toFixed(1)]);
  for (const c of cases().filter((c) => only.length === 0 || only.some((o) => c.name.includes(o)))) {
    const { deviceId } = (await server.rpcPost("catalog.createImportTarget", { machineName: `Bench ${c.name}`.slice(0, 100), deviceKind: "plc" })) as { deviceId: string };
    const from = await server.upload(deviceId, { [c.path]: c.before });
    const to = await server.upload(deviceId, { [c.path]: c.after });
    const { files } = (await server.rpcGet("commit.compare", { fromId: from, toId: to })) as { files: { path: string; oldSha: string; newSha: string }[] };
    const file = files[0]!;
    const ask = () => server.rpcGet("commit.getSemanticDiff", { oldSha: file.oldSha, newSha: file.newSha, path: file.path }) as Promise<{ changes: { description: string; dangerous: boolean }[] }>;
    const times: number[] = [];
    for (let i = 0; i < calls; i++) {
      const t0 = performance.now();
      await ask();
      times.push(performance.now() - t0);
    }
    const { waits, answer } = await waitsWhile(server, ask);
    const p99 = percentile(waits, 99);
    met &&= p99 <= waitTargetMs;
    const last = answer.changes.at(-1);
    const shown = last === undefined ? "none" : `${answer.changes.length}, last${last.dangerous ? " (dangerous)" : ""}: ${last.description.slice(0, 48)}`;
    rows.push([c.name, String(c.before.length + c.after.length), median(times).toFixed(1), shown, p99.toFixed(1)]);
  }
  console.log(`\n## Semantic analysis of heavy and pathological changes (call: median of ${calls}; wait: p99 of 20 probes of catalog.listPlants while it runs)`);
  table(["case", "characters (both)", "call ms", "findings", `wait p99 ms (target ≤ ${waitTargetMs})`], rows);
  console.log(met ? `semantic analysis: wait target of ${waitTargetMs} ms met` : `semantic analysis: wait MISSED the target of ${waitTargetMs} ms`);
  return met;
}
