import { describe, expect, it } from "vitest";
import { Budget, lineChangeCounts, OutOfBudget } from "../src/linediff.js";
import { relativePathProblem } from "../src/paths.js";
import { MAX_FINDINGS, MAX_READ_PROGRAM, semanticChanges } from "../src/semantic.js";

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
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
}

describe("large files and the work budget of a request", () => {
  const numbered = (n: number, tag: string) => Array.from({ length: n }, (_, i) => `${tag} line ${i}`).join("\n") + "\n";

  it("counts two 30,000-line files with no line in common exactly, in a pass over their lines", () => {
    // The search on its own would take about n² steps here; a million is a few passes.
    const budget = new Budget({ steps: 1_000_000 });
    expect(semanticChanges("big.txt", numbered(30_000, "old"), numbered(30_000, "new"), budget)).toEqual([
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

  it("answers no line count rather than a late one when the search outgrows the budget", () => {
    const next = random(3);
    const noise = () => Array.from({ length: 30_000 }, () => (next() < 0.5 ? "a" : "b")).join("\n");
    const [a, b] = [noise(), noise()];
    expect(() => lineChangeCounts(a, b, new Budget({ steps: 200_000 }))).toThrow(OutOfBudget);
    expect(semanticChanges("noise.txt", a, b, new Budget({ steps: 200_000 }))).toEqual([]);
    expect(semanticChanges("noise.txt", a, b, new Budget({ ms: 0 }))).toEqual([]);
  });

  it("answers the findings made before the budget ran out, in their order", () => {
    const many = program(VARS, BODY.replace("T#5S", "T#2S").replace("Level > 80.0", "Level > 95.0").replace(" AND DoorInterlock", "") + "\nPump := TRUE;");
    const all = findings(many);
    expect(all.length).toBeGreaterThanOrEqual(4);
    const sizes = new Set<number>();
    for (let steps = 0; steps < 400; steps += 5) {
      const part = semanticChanges("prog/main.st", base, many, new Budget({ steps }));
      expect(part).toEqual(all.slice(0, part.length));
      sizes.add(part.length);
    }
    // Some budgets end between findings: both a part and the whole were answered.
    expect(sizes.has(all.length)).toBe(true);
    expect([...sizes].some((n) => n > 0 && n < all.length)).toBe(true);
  });

  it("stops at a bounded number of findings", () => {
    const clauses = (n: number) => Array.from({ length: n }, (_, i) => `IF GuardDoor${i} THEN\n    Pump := FALSE;\nEND_IF;`).join("\n");
    const changes = findings(program(VARS, clauses(3 * MAX_FINDINGS).replace(/GuardDoor/g, "Sensor")), program(VARS, clauses(3 * MAX_FINDINGS)));
    expect(changes.length).toBe(MAX_FINDINGS);
    expect(changes[0]!.description).toMatch(/^Removed interlock logic: IF GuardDoor0$/);
  });

  it("counts lines of a program too large to be read within a request", () => {
    const big = program(VARS, Array.from({ length: 8000 }, (_, i) => `Step${i} := Step${i} AND EStop_OK; // ${"x".repeat(20)}`).join("\n"));
    expect(big.length * 2).toBeGreaterThan(MAX_READ_PROGRAM);
    const after = big.replace("Step7 := Step7 AND EStop_OK;", "Step7 := Step7;");
    expect(findings(after, big)).toEqual([{ description: "1 line added, 1 line removed", dangerous: false }]);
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
