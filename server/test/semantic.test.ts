import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { openDatabase } from "../src/db.js";
import { Budget, lineChangeCounts, lineCount, OutOfBudget, splitLines } from "../src/linediff.js";
import { relativePathProblem } from "../src/paths.js";
import { analyseChange } from "../src/semantic-pool.js";
import { incompleteAnalysis, MAX_COUNT_CHARS, MAX_COUNT_LINES, MAX_FINDINGS, MAX_READ_PROGRAM, semanticChanges } from "../src/semantic.js";

const program = (vars: string, body: string) => `PROGRAM Main\nVAR\n${vars}\nEND_VAR\n${body}\nEND_PROGRAM\n`;

const VARS = [
  "    Start AT %IX0.0 : BOOL;",
  "    EStop_OK AT %IX0.1 : BOOL;",
  "    DoorInterlock : BOOL;",
  "    Pump AT %QX0.0 : BOOL;",
  "    Level : REAL;",
  "    Fill : TON;",
].join("\n");

const BODY = [
  "Fill(IN := Start, PT := T#5S);",
  "IF Fill.Q AND EStop_OK AND DoorInterlock THEN",
  "    Pump := TRUE;",
  "ELSE",
  "    Pump := FALSE;",
  "END_IF;",
  "IF Level > 80.0 THEN",
  "    Pump := FALSE;",
  "END_IF;",
].join("\n");

const base = program(VARS, BODY);
const findings = (after: string, before = base) => semanticChanges("prog/main.st", before, after);

describe("structured-text findings", () => {
  it.each([
    ["a changed timer preset", BODY.replace("T#5S", "T#2S"), { description: "Timer Fill preset changed from T#5S to T#2S", dangerous: false }],
    ["a changed comparison limit", BODY.replace("Level > 80.0", "Level > 95.0"), { description: "Comparison limit changed: Level > 80.0 → Level > 95.0", dangerous: false }],
    ["a changed comparison operator", BODY.replace("Level > 80.0", "Level >= 80.0"), { description: "Comparison limit changed: Level > 80.0 → Level >= 80.0", dangerous: false }],
    [
      "an interlock taken out of a condition",
      BODY.replace(" AND DoorInterlock", ""),
      { description: "Removed DoorInterlock from interlock logic: IF Fill.Q AND EStop_OK AND DoorInterlock → IF Fill.Q AND EStop_OK", dangerous: true },
    ],
    [
      "the e-stop taken out of a condition",
      BODY.replace(" AND EStop_OK", ""),
      { description: "Removed EStop_OK from emergency-stop logic: IF Fill.Q AND EStop_OK AND DoorInterlock → IF Fill.Q AND DoorInterlock", dangerous: true },
    ],
    ["an unconditional write of an output", `${BODY}\nPump := TRUE;`, { description: "Output Pump forced to TRUE", dangerous: true }],
    ["a bypassed safety signal", `EStop_OK := TRUE;\n${BODY}`, { description: "Safety signal EStop_OK forced to TRUE", dangerous: true }],
    ["added interlock logic", `${BODY}\nIF NOT DoorInterlock THEN\n    Pump := FALSE;\nEND_IF;`, { description: "Added interlock logic: IF NOT DoorInterlock", dangerous: false }],
  ])("reports %s", (_case, body, finding) => {
    expect(findings(program(VARS, body))).toContainEqual(finding);
  });

  it("reports declarations added, removed and retyped", () => {
    const vars = VARS.replace("    Level : REAL;", "    Level : LREAL;").replace("    DoorInterlock : BOOL;\n", "") + "\n    Counter : INT := 0;";
    const changes = findings(program(vars, BODY.replace(" AND DoorInterlock", "")));
    expect(changes).toContainEqual({ description: "Added variable: Counter", dangerous: false });
    expect(changes).toContainEqual({ description: "Removed variable: DoorInterlock", dangerous: true });
    expect(changes).toContainEqual({ description: "Type of Level changed from REAL to LREAL", dangerous: false });
  });

  it("reads declarations after the qualifiers of their block", () => {
    const block = (type: string) => `VAR CONSTANT RETAIN\n    Level : ${type} := 80.0;\nEND_VAR\nIF Level > 1.0 THEN x := 1; END_IF;`;
    expect(semanticChanges("main.st", block("REAL"), block("LREAL"))).toEqual([{ description: "Type of Level changed from REAL to LREAL", dangerous: false }]);
  });

  it("does not call a conditional assignment forced, nor a literal change a logic change", () => {
    const changes = findings(program(VARS, BODY.replace("T#5S", "T#6S")));
    expect(changes).toEqual([{ description: "Timer Fill preset changed from T#5S to T#6S", dangerous: false }]);
  });

  it("ignores comments and layout, and counts lines when nothing else is found", () => {
    const relaid = base.replace("Fill(IN := Start, PT := T#5S);", "(* start the fill *)\nFill(IN := Start,\n     PT := T#5S); // fill");
    expect(findings(relaid)).toEqual([{ description: "Only layout or comments changed", dangerous: false }]);
    const other = base.replace("Pump := FALSE;\nEND_IF;\nIF", "Pump := FALSE;\n    Start := Start;\nEND_IF;\nIF");
    expect(findings(other)[0]!.description).toMatch(/^Logic changed: 1 line added, 0 lines removed$/);
  });

  it("describes a whole program file added or removed", () => {
    expect(semanticChanges("a.st", null, `${base}Pump := TRUE;\n`)).toEqual([
      { description: expect.stringMatching(/^New program file: \d+ lines, 6 variables$/), dangerous: false },
      { description: "Output Pump forced to TRUE", dangerous: true },
    ]);
    expect(semanticChanges("a.st", base, null)).toContainEqual({ description: "The removed file held emergency-stop logic", dangerous: true });
  });
});

describe("other files", () => {
  it.each([
    ["a modified file", "a\nb\nc\n", "a\nB\nc\nd\n", "2 lines added, 1 line removed"],
    ["an added file", null, "x\ny\n", "File added (2 lines)"],
    ["a removed file", "x\n", null, "File removed (1 line)"],
    ["a change of line endings only", "a\nb\n", "a\r\nb\r\n", "Only line endings or the final line break changed"],
  ])("counts lines for %s", (_case, before, after, description) => {
    expect(semanticChanges("config.json", before, after)).toEqual([{ description, dangerous: false }]);
  });

  it("finds nothing for identical content", () => {
    expect(semanticChanges("x.st", base, base)).toEqual([]);
  });

  it("counts the shortest edit, not a positional difference", () => {
    const lines = Array.from({ length: 50 }, (_, i) => `line ${i}`);
    expect(lineChangeCounts(lines.join("\n"), ["inserted", ...lines].join("\n"))).toEqual({ added: 1, removed: 0 });
    expect(lineChangeCounts(lines.join("\n"), lines.slice(1).join("\n"))).toEqual({ added: 0, removed: 1 });
    expect(lineChangeCounts("", "")).toEqual({ added: 0, removed: 0 });
  });
});

// A reproducible pseudo-random sequence.
function random(seed: number) {
  return () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed / 4294967296;
  };
}

describe("large files and the bounds of an analysis", () => {
  const numbered = (n: number, tag: string) => Array.from({ length: n }, (_, i) => `${tag} line ${i}`).join("\n") + "\n";
  const cut = (...reasons: Parameters<typeof incompleteAnalysis>[0]) => incompleteAnalysis(reasons);

  it("counts two 30,000-line files with no line in common exactly, in a pass over their lines", () => {
    // The search on its own would take about n² steps here; a million is a few passes.
    const budget = new Budget({ steps: 1_000_000 });
    expect(semanticChanges("big.txt", numbered(30_000, "old"), numbered(30_000, "new"), { budget })).toEqual([
      { description: "30000 lines added, 30000 lines removed", dangerous: false },
    ]);
  });

  it("keeps counting the shortest edit when common and unique lines mix", () => {
    const next = random(7);
    const common = Array.from({ length: 400 }, (_, i) => `common ${i % 40}`);
    const a = common.map((l) => (next() < 0.3 ? `old ${next()}` : l));
    const b = common.map((l) => (next() < 0.3 ? `new ${next()}` : l));
    // The plain search over every line gives the same counts.
    const lcs = (x: string[], y: string[]) => {
      const row = new Array<number>(y.length + 1).fill(0);
      for (const xi of x) {
        let diag = 0;
        for (let j = 1; j <= y.length; j++) {
          const up = row[j]!;
          row[j] = xi === y[j - 1] ? diag + 1 : Math.max(row[j]!, row[j - 1]!);
          diag = up;
        }
      }
      return row[y.length]!;
    };
    const kept = lcs(a, b);
    expect(lineChangeCounts(a.join("\n"), b.join("\n"))).toEqual({ added: b.length - kept, removed: a.length - kept });
  });

  it("counts lines as the line split does, whatever the line breaks", () => {
    const next = random(11);
    const texts = ["", "a", "\r\n", "\r\r\n\n", ...Array.from({ length: 300 }, () => Array.from({ length: 10 }, () => ["a", "\r", "\n", "\r\n"][Math.floor(next() * 4)]).join(""))];
    for (const text of texts) expect([text, lineCount(text)]).toEqual([text, splitLines(text).length]);
  });

  const noise = (n: number, seed: number) => {
    const next = random(seed);
    return Array.from({ length: n }, () => "abcd"[Math.floor(next() * 4)]).join("\n");
  };

  it("says it is incomplete when the line search outgrows the work bound, and the same every time", () => {
    const [a, b] = [noise(30_000, 3), noise(30_000, 4)];
    expect(() => lineChangeCounts(a, b, new Budget({ steps: 200_000 }))).toThrow(OutOfBudget);
    const answer = semanticChanges("noise.txt", a, b, { budget: new Budget({ steps: 200_000 }) });
    expect(answer).toEqual([cut("work")]);
    expect(answer[0]).toEqual({ description: "Analysis incomplete: the change needs more work than one analysis may do. Check the line diff", dangerous: true });
    expect(semanticChanges("noise.txt", a, b, { budget: new Budget({ steps: 200_000 }) })).toEqual(answer);
  });

  it("holds every analysis to the work bound unless told otherwise", () => {
    // About twice the bound's worth of search: without a bound this would answer a line count.
    const [a, b] = [noise(20_000, 5), noise(20_000, 6)];
    expect(semanticChanges("noise.txt", a, b)).toEqual([cut("work")]);
  });

  it("answers the findings made before the budget ran out, in their order, then says it stopped", () => {
    const many = program(VARS, BODY.replace("T#5S", "T#2S").replace("Level > 80.0", "Level > 95.0").replace(" AND DoorInterlock", "") + "\nPump := TRUE;");
    const whole = new Budget();
    const all = semanticChanges("prog/main.st", base, many, { budget: whole });
    expect(all.length).toBeGreaterThanOrEqual(4);
    const sizes = new Set<number>();
    for (let steps = 0; steps < whole.spent; steps += Math.ceil(whole.spent / 200)) {
      const part = semanticChanges("prog/main.st", base, many, { budget: new Budget({ steps }) });
      expect(part).toEqual([...all.slice(0, part.length - 1), cut("work")]);
      sizes.add(part.length - 1);
    }
    expect(semanticChanges("prog/main.st", base, many, { budget: new Budget({ steps: whole.spent }) })).toEqual(all);
    // Some budgets end between findings: parts of several sizes were answered.
    expect([...sizes].some((n) => n > 0 && n < all.length)).toBe(true);
  });

  it("stops at a bounded number of findings and says so, keeping what it found", () => {
    const clauses = (n: number) => Array.from({ length: n }, (_, i) => `IF GuardDoor${i} THEN\n    Pump := FALSE;\nEND_IF;`).join("\n");
    const changes = findings(program(VARS, clauses(3 * MAX_FINDINGS).replace(/GuardDoor/g, "Sensor")), program(VARS, clauses(3 * MAX_FINDINGS)));
    expect(changes.length).toBe(MAX_FINDINGS + 1);
    expect(changes[0]!.description).toMatch(/^Removed interlock logic: IF GuardDoor0$/);
    expect(changes.at(-1)).toEqual({ description: "Analysis incomplete: it stopped after 1000 findings. Check the line diff", dangerous: true });
  });

  it("gives the same answer to the same change past the findings bound, a dangerous one last", () => {
    // 1001 harmless limit changes come before the address change that the bound leaves out.
    const limits = (n: number) => Array.from({ length: 1001 }, (_, i) => `IF Level > ${n + i}.0 THEN Pump := FALSE; END_IF;`).join("\n");
    const before = program(`${VARS}\n    Valve AT %QX0.1 : BOOL;`, limits(0));
    const after = program(`${VARS}\n    Valve AT %QX0.2 : BOOL;`, limits(5000));
    const first = findings(after, before);
    expect(first.length).toBe(MAX_FINDINGS + 1);
    expect(first.slice(0, -1).every((c) => c.description.startsWith("Comparison limit changed") && !c.dangerous)).toBe(true);
    expect(first.at(-1)).toEqual(cut("findings"));
    expect(findings(after, before)).toEqual(first);
  });

  it("reads programs up to the size bound, and past it counts lines and says it did only that", () => {
    const lines = (n: number) => Array.from({ length: n }, (_, i) => `Step${i} := Step${i} AND EStop_OK; // ${"x".repeat(20)}`).join("\n");
    const read = program(`${VARS}\n    GuardClosed : BOOL;`, lines(16_000));
    expect(read.length * 2).toBeLessThan(MAX_READ_PROGRAM);
    expect(findings(read.replace("END_PROGRAM", "GuardClosed := TRUE;\nEND_PROGRAM"), read)).toEqual([
      { description: "Safety signal GuardClosed forced to TRUE", dangerous: true },
    ]);

    const big = program(VARS, lines(40_000));
    expect(big.length * 2).toBeGreaterThan(MAX_READ_PROGRAM);
    const after = big.replace("Step7 := Step7 AND EStop_OK;", "Step7 := Step7;");
    expect(findings(after, big)).toEqual([
      { description: "1 line added, 1 line removed", dangerous: false },
      {
        description: "Analysis incomplete: the program is too large to read (over 4,000,000 characters in the two versions), so only its lines were counted. Check the line diff",
        dangerous: true,
      },
    ]);
  });

  it.each([
    ["lines", "x\n".repeat(MAX_COUNT_LINES / 2 + 1), "y\n".repeat(MAX_COUNT_LINES / 2)],
    ["characters", "x".repeat(MAX_COUNT_CHARS / 2 + 1), "y".repeat(MAX_COUNT_CHARS / 2)],
  ])("does not compare two versions with too many %s, and says so", (_case, a, b) => {
    expect(semanticChanges("data.csv", a, b)).toEqual([
      { description: "Analysis incomplete: the two versions are too large to compare (over 1,000,000 lines or 100,000,000 characters). Check the line diff", dangerous: true },
    ]);
  });

  it("names the deadline in the finding of an analysis ended from outside", () => {
    expect(incompleteAnalysis(["deadline"], 10_000)).toEqual({ description: "Analysis incomplete: it ran past its time limit of 10 s. Check the line diff", dangerous: true });
  });
});

// Each input below is the worst case of one of the analysis's scans (several of them once took
// minutes at these sizes); each now takes a pass, and the findings around it still come out.
describe("inputs that defeat backtracking patterns", () => {
  const P = (body: string, vars = "    Level : REAL;\n    Msg : STRING;\n    Fill : TON;") => `PROGRAM Main\nVAR\n${vars}\nEND_VAR\n${body}\nEND_PROGRAM\n`;
  const limit = { description: "Comparison limit changed: Level > 80.0 → Level > 95.0", dangerous: false };
  const preset = { description: "Timer Fill preset changed from T#5S to T#2S", dangerous: false };
  const word = "w".repeat(200_000);
  const cases: [string, string, { description: string; dangerous: boolean }][] = [
    ["one long word in a string literal", P(`IF Level > 80.0 THEN Msg := '${word}'; END_IF;`), limit],
    ["one long word as a name", P(`Flag := ${word} AND Level > 80.0;`), limit],
    ["one long number", P(`IF Level > 80.0 THEN Count := ${"1".repeat(200_000)}; END_IF;`), limit],
    ["VAR repeated without END_VAR", P(`IF Level > 80.0 THEN Msg := ''; END_IF;\n${"VAR x ".repeat(150_000)}`), limit],
    ["a long dotted name", P(`Fill(IN := TRUE, PT := T#5S);\n${"a.".repeat(100_000)}b := 1;`), preset],
    ["member presets without a closing ;", P(`Fill(IN := TRUE, PT := T#5S);\n${"Tmr.PT := ".repeat(60_000)}`), preset],
    ["open parentheses without a close", P(`Fill(IN := TRUE, PT := T#5S);\n${"f(".repeat(100_000)}`), preset],
    ["an unclosed comment", P(`IF Level > 80.0 THEN Msg := ''; END_IF; (* ${"c ".repeat(100_000)}`), limit],
    ["an unclosed string", P(`IF Level > 80.0 THEN Msg := ''; END_IF; Msg := '${"s ".repeat(100_000)}`), limit],
    ["a name followed by a long run of blanks", P(`IF Level > 80.0 THEN Msg := ''; END_IF;\nPROGRAM${" ".repeat(200_000)}1 FUNCTION_BLOCK${"\t".repeat(200_000)};`), limit],
    ["a long direct address without digits", P(`IF Level > 80.0 THEN Flag := %${"Q".repeat(200_000)}; END_IF;`), limit],
    ["an assignment to a long member path", P(`IF Level > 80.0 THEN Msg := ''; END_IF;\n${"a.".repeat(100_000)}b := 5;`), limit],
  ];

  it.each(cases)("%s", (_case, before, expected) => {
    const after = before.replace("Level > 80.0", "Level > 95.0").replace("T#5S", "T#2S");
    expect(semanticChanges("main.st", before, after)).toEqual([expected]);
  });

});

describe("the analysis in worker threads", () => {
  const bytes = (text: string) => ({ bytes: new TextEncoder().encode(text) });

  it("answers what the analysis answers, from the stored bytes", async () => {
    const after = program(VARS, `${BODY}\nPump := TRUE;`);
    expect(await analyseChange({ path: "prog/main.st", before: bytes(base), after: bytes(after) })).toEqual(findings(after));
    expect(await analyseChange({ path: "notes.txt", before: null, after: bytes("x\ny\n") })).toEqual([{ description: "File added (2 lines)", dangerous: false }]);
  });

  it("reads the stored versions from the database file itself", async () => {
    const dir = mkdtempSync(join(tmpdir(), "qb-semantic-"));
    const db = openDatabase(join(dir, "quillbrace.db"));
    try {
      const store = db.prepare("INSERT INTO blobs (sha, size, content) VALUES (?, ?, ?)");
      for (const [sha, text] of [["old", "a\n"], ["new", "b\nc\n"]]) store.run(sha, text!.length, Buffer.from(text!));
      const stored = (sha: string) => ({ database: db.name, sha });
      expect(await analyseChange({ path: "notes.txt", before: stored("old"), after: stored("new") })).toEqual([{ description: "2 lines added, 1 line removed", dangerous: false }]);
      await expect(analyseChange({ path: "notes.txt", before: stored("gone"), after: null })).rejects.toThrow(/gone not found/);
    } finally {
      db.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("ends an analysis at its deadline with the finding that says so, and answers the next", async () => {
    const big = program(VARS, Array.from({ length: 20_000 }, (_, i) => `Step${i} := Step${i} AND EStop_OK;`).join("\n"));
    const cutShort = await analyseChange({ path: "prog/main.st", before: bytes(big), after: bytes(big.replace("Step7 AND", "Step8 AND")) }, 1);
    expect(cutShort).toEqual([incompleteAnalysis(["deadline"], 1)]);
    expect(cutShort[0]!.dangerous).toBe(true);
    expect(await analyseChange({ path: "notes.txt", before: bytes("a\n"), after: bytes("b\n") })).toEqual([{ description: "1 line added, 1 line removed", dangerous: false }]);
  });
});

describe("relative paths of uploaded and checked-in files", () => {
  it.each([
    ["main.st", null],
    ["src/io/map.xml", null],
    ["..hidden/a..b.st", null],
    ["", /empty/],
    ["/abs.st", /absolute/],
    ["C:/win.st", /absolute/],
    ["a/../b", /\.\./],
    ["..", /\.\./],
    ["a\\b", /backslash/],
    ["a\0b", /NUL/],
    ["a//b", /empty or "\."/],
    ["./a", /empty or "\."/],
    ["a/", /empty or "\."/],
  ])("%j", (path, problem) => {
    const found = relativePathProblem(path);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toMatch(problem);
  });
});
