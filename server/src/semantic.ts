import { Budget, lineChangeCounts, lineCount, OutOfBudget } from "./linediff.js";
import type { SemanticChange } from "./types.js";

// A small reading of IEC 61131-3 structured text: enough to point a reviewer
// at the changes that matter on a machine (limits, timers, interlocks, forced
// outputs), not a compiler. Every scan here is linear in its input: the analysis
// reads whatever a user stored, and one slow pattern would hold a worker for minutes.

const ST_EXTENSIONS = /\.(st|iecst|scl|stx)$/i;
const SAFETY_WORD = /(e_?stop|emerg|interlock|safety|guard|light_?curtain|muting)/i;
const ESTOP_WORD = /(e_?stop|emerg)/i;

export function isStructuredText(path: string): boolean {
  return ST_EXTENSIONS.test(path);
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
const thousands = (n: number) => n.toLocaleString("en-US");

/** Past this many characters (both versions together) a program is not read, and its lines are counted instead. */
export const MAX_READ_PROGRAM = 4_000_000;

/** Past this many lines or characters (both versions together) not even lines are counted. */
export const MAX_COUNT_LINES = 1_000_000;
export const MAX_COUNT_CHARS = 100_000_000;

/** More findings than a reviewer reads; past them the analysis stops. */
export const MAX_FINDINGS = 1000;

/**
 * The work one analysis may do, in steps of its loops (about a token, a line or a step of the
 * line search each). It bounds the analysis by its input alone, so the same two versions always
 * get the same answer; reading two programs of the size bound takes a small part of it.
 */
export const MAX_WORK = 50_000_000;

/** Why an analysis stopped before its end: a size bound (a program too large to read, versions too large to compare), the findings bound, the work bound or the deadline. */
export type CutReason = "read" | "compare" | "findings" | "work" | "deadline";

class Cut extends Error {
  readonly reason: CutReason;
  constructor(reason: CutReason) {
    super(`The analysis stopped: ${reason}`);
    this.reason = reason;
  }
}

/**
 * The last finding of an analysis that stopped early: whatever it did not reach may hide a
 * dangerous change, so it is one itself.
 */
export function incompleteAnalysis(reasons: CutReason[], deadlineMs = 0): SemanticChange {
  // Versions too large to compare were not read either: that says it all.
  const told = reasons.includes("compare") ? reasons.filter((r) => r !== "read") : reasons;
  const why = told.map((reason) => {
    switch (reason) {
      case "read":
        return `the program is too large to read (over ${thousands(MAX_READ_PROGRAM)} characters in the two versions), so only its lines were counted`;
      case "compare":
        return `the two versions are too large to compare (over ${thousands(MAX_COUNT_LINES)} lines or ${thousands(MAX_COUNT_CHARS)} characters)`;
      case "findings":
        return `it stopped after ${MAX_FINDINGS} findings`;
      case "work":
        return "the change needs more work than one analysis may do";
      case "deadline":
        return `it ran past its time limit of ${deadlineMs / 1000} s`;
    }
  });
  return { description: `Analysis incomplete: ${why.join("; ")}. Check the line diff`, dangerous: true };
}

/** Collects the findings in order; tells `onFinding` of each as it is made. */
class Findings {
  readonly list: SemanticChange[] = [];
  private readonly onFinding: ((change: SemanticChange) => void) | undefined;
  constructor(onFinding?: (change: SemanticChange) => void) {
    this.onFinding = onFinding;
  }

  add(change: SemanticChange): void {
    this.list.push(change);
    this.onFinding?.(change);
    if (this.list.length >= MAX_FINDINGS) throw new Cut("findings");
  }
}

export interface AnalysisOptions {
  /** The production bound when not given. */
  budget?: Budget;
  /** Told of each finding as it is made (a worker passes them on, so that a deadline keeps them). */
  onFinding?: (change: SemanticChange) => void;
}

/**
 * Findings for one file; a missing side means the file was added or removed. An analysis
 * that stops early answers the findings made so far and then `incompleteAnalysis` with the
 * reasons (the last one is not told to `onFinding`).
 */
export function semanticChanges(path: string, oldText: string | null, newText: string | null, options: AnalysisOptions = {}): SemanticChange[] {
  const budget = options.budget ?? new Budget({ steps: MAX_WORK });
  const changes = new Findings(options.onFinding);
  if (oldText === null && newText === null) return changes.list;
  if (oldText === newText) return changes.list;
  const reasons: CutReason[] = [];
  try {
    const size = (oldText?.length ?? 0) + (newText?.length ?? 0);
    if (!isStructuredText(path)) lineCountChanges(oldText, newText, budget, changes);
    else if (size <= MAX_READ_PROGRAM) structuredTextChanges(oldText, newText, budget, changes);
    else {
      reasons.push("read");
      lineCountChanges(oldText, newText, budget, changes);
    }
  } catch (err) {
    if (err instanceof OutOfBudget) reasons.push("work");
    else if (err instanceof Cut) reasons.push(err.reason);
    else throw err;
  }
  return reasons.length === 0 ? changes.list : [...changes.list, incompleteAnalysis(reasons)];
}

/** Lines added and removed, within the bounds of a comparison. */
function countChanges(oldText: string, newText: string, budget: Budget): { added: number; removed: number } {
  if (oldText.length + newText.length > MAX_COUNT_CHARS) throw new Cut("compare");
  budget.spend((oldText.length + newText.length) >> 6);
  if (lineCount(oldText) + lineCount(newText) > MAX_COUNT_LINES) throw new Cut("compare");
  return lineChangeCounts(oldText, newText, budget);
}

function lineCountChanges(oldText: string | null, newText: string | null, budget: Budget, changes: Findings): void {
  if (oldText === null) return changes.add({ description: `File added (${plural(lineCount(newText!), "line")})`, dangerous: false });
  if (newText === null) return changes.add({ description: `File removed (${plural(lineCount(oldText), "line")})`, dangerous: false });
  const { added, removed } = countChanges(oldText, newText, budget);
  if (added === 0 && removed === 0) {
    return changes.add({ description: "Only line endings or the final line break changed", dangerous: false });
  }
  changes.add({ description: `${plural(added, "line")} added, ${plural(removed, "line")} removed`, dangerous: false });
}

// --- parsing ---------------------------------------------------------------

interface Variable {
  name: string;
  section: string;
  address: string | null;
  type: string;
  init: string | null;
}

interface Clause {
  text: string;
  key: string;
  /** Nesting depth inside IF / CASE / loops; 0 runs on every scan. */
  depth: number;
  /** Its identifiers, once asked for. */
  ids: string[] | null;
}

interface Program {
  variables: Map<string, Variable>;
  clauses: Clause[];
  code: string;
  /** Each identifier (lower case) as the code first spells it; made when first asked. */
  spellings: Map<string, string> | null;
  /** The code's lexemes, once asked for. */
  lexemes: Lexemes | null;
}

/** Removes (* *), /* *\/ and // comments, leaving string literals alone. */
export function stripComments(text: string, budget = new Budget()): string {
  const special = /['"]|\(\*|\/\*|\/\//g;
  const out: string[] = [];
  let i = 0;
  for (;;) {
    special.lastIndex = i;
    const m = special.exec(text);
    if (!m) {
      out.push(text.slice(i));
      break;
    }
    out.push(text.slice(i, m.index));
    const at = m.index;
    const token = m[0];
    let stop: number;
    if (token === "'" || token === '"') {
      const end = text.indexOf(token, at + 1);
      stop = end === -1 ? text.length : end + 1;
      out.push(text.slice(at, stop));
    } else if (token === "//") {
      const end = text.indexOf("\n", at);
      stop = end === -1 ? text.length : end;
    } else {
      const end = text.indexOf(token === "(*" ? "*)" : "*/", at + 2);
      stop = end === -1 ? text.length : end + 2;
      out.push(" ");
    }
    budget.spend(1 + ((stop - i) >> 6));
    i = stop;
  }
  return out.join("");
}

const normalise = (s: string) => s.replace(/\s+/g, " ").trim();

const QUALIFIER = /\s*(CONSTANT|RETAIN|PERSISTENT|NON_RETAIN)\b/iy;

function parseDeclarations(section: string, body: string, into: Map<string, Variable>, budget: Budget) {
  let from = 0;
  for (;;) {
    QUALIFIER.lastIndex = from;
    if (!QUALIFIER.test(body)) break;
    from = QUALIFIER.lastIndex;
  }
  for (const raw of body.slice(from).split(";")) {
    budget.spend(1 + (raw.length >> 6));
    const decl = normalise(raw);
    const colon = decl.search(/:(?!=)/);
    if (colon <= 0) continue;
    let names = decl.slice(0, colon);
    let address: string | null = null;
    // "<names> AT %<address>": the blanks are single ones after normalise.
    const words = names.trimEnd().split(" ");
    if (words.length >= 3 && words[words.length - 2]!.toUpperCase() === "AT" && words[words.length - 1]!.startsWith("%")) {
      address = words[words.length - 1]!.toUpperCase();
      names = words.slice(0, -2).join(" ");
    }
    const typeAndInit = decl.slice(colon + 1);
    const assign = typeAndInit.indexOf(":=");
    const type = normalise(assign === -1 ? typeAndInit : typeAndInit.slice(0, assign));
    const init = assign === -1 ? null : normalise(typeAndInit.slice(assign + 2));
    for (const name of names.split(",").map((n) => n.trim())) {
      if (/^[A-Za-z_]\w*$/.test(name)) into.set(name.toLowerCase(), { name, section, address, type, init });
    }
  }
}

type Keyword = "opener" | "closer" | "splitter" | "unit";
const KEYWORDS = new Map<string, Keyword>([
  ...["IF", "CASE", "FOR", "WHILE", "REPEAT"].map((w) => [w, "opener"] as const),
  ...["END_IF", "END_CASE", "END_FOR", "END_WHILE", "END_REPEAT"].map((w) => [w, "closer"] as const),
  ...["THEN", "ELSE", "ELSIF", "DO", "OF", "UNTIL"].map((w) => [w, "splitter"] as const),
  ...["PROGRAM", "FUNCTION_BLOCK", "FUNCTION", "END_PROGRAM", "END_FUNCTION_BLOCK", "END_FUNCTION"].map((w) => [w, "unit"] as const),
]);

// String literals, words, ";", and runs of anything else (which never hold a keyword).
const TOKEN = /'[^']*'|"[^"]*"|[A-Za-z_]\w*|;|[^A-Za-z_'";]+|./gs;

function splitClauses(code: string, budget: Budget): Clause[] {
  const clauses: Clause[] = [];
  let depth = 0;
  // The clause being read runs from `start`; keywords other than an opener are left out of it.
  let start = 0;
  let startDepth = 0;
  const flush = (end: number, next: number) => {
    const text = normalise(code.slice(start, end));
    if (text !== "") clauses.push({ text, key: text.toLowerCase(), depth: startDepth, ids: null });
    start = next;
    startDepth = depth;
  };
  TOKEN.lastIndex = 0;
  for (let m = TOKEN.exec(code); m !== null; m = TOKEN.exec(code)) {
    budget.spend();
    const token = m[0];
    const at = m.index;
    const keyword = token.length <= 18 && isLetter(token.charCodeAt(0)) ? KEYWORDS.get(token.toUpperCase()) : undefined;
    if (token === ";" || keyword === "splitter" || keyword === "unit") {
      flush(at, at + token.length);
    } else if (keyword === "opener") {
      flush(at, at);
      depth++;
    } else if (keyword === "closer") {
      flush(at, at + token.length);
      depth = Math.max(0, depth - 1);
      startDepth = depth;
    }
  }
  flush(code.length, code.length);
  return clauses;
}

const SECTIONS = new Set(["VAR", "VAR_INPUT", "VAR_OUTPUT", "VAR_IN_OUT", "VAR_GLOBAL", "VAR_TEMP", "VAR_EXTERNAL", "VAR_STAT"]);

/**
 * Reads each VAR ... END_VAR block into `variables` and leaves a ";" in its place. A block runs
 * to the first END_VAR after it; a VAR that none follows starts no block, and nor can any later one.
 */
function takeDeclarations(clean: string, variables: Map<string, Variable>, budget: Budget): string {
  const out: string[] = [];
  let copied = 0;
  let open: { section: string; start: number; body: number } | null = null;
  for (const m of clean.matchAll(/\w+/g)) {
    budget.spend();
    const word = m[0];
    if (word.length < 3 || word.length > 12) continue;
    const upper = word.toUpperCase();
    if (open === null) {
      if (SECTIONS.has(upper)) open = { section: upper, start: m.index, body: m.index + word.length };
    } else if (upper === "END_VAR") {
      parseDeclarations(open.section, clean.slice(open.body, m.index), variables, budget);
      out.push(clean.slice(copied, open.start), ";");
      copied = m.index + word.length;
      open = null;
    }
  }
  out.push(clean.slice(copied));
  return out.join("");
}

export function parseStructuredText(text: string, budget = new Budget()): Program {
  const clean = stripComments(text, budget);
  const variables = new Map<string, Variable>();
  let code = takeDeclarations(clean, variables, budget);
  // The identifier right after PROGRAM / FUNCTION_BLOCK is a name, not logic.
  code = code.replace(/\b(PROGRAM|FUNCTION_BLOCK|FUNCTION)\s+[A-Za-z_]\w*(\s*:\s*[A-Za-z_]\w*)?/gi, "$1");
  return { variables, clauses: splitClauses(code, budget), code, spellings: null, lexemes: null };
}

// The code as names, literals, comparison operators, strings and single other characters (":="
// and "=>" among them), blanks left out. A name is a variable, a member, an array element or a
// direct address (%IX0.1); a literal a number or a time (T#5S).
const NAME = 1;
const LITERAL = 2;
const OP = 3;
const STRING = 4;
const OTHER = 5;

/** Lexeme i is code.slice(at[i], end[i]), of kind[i]. */
interface Lexemes {
  kind: number[];
  at: number[];
  end: number[];
}

const isDigit = (c: number) => c >= 48 && c <= 57;
const isLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
const isWordChar = (c: number) => isLetter(c) || isDigit(c);
/** A character of a name after its first: a word character, ".", "%", "[" or "]". */
const isNameChar = (c: number) => isWordChar(c) || c === 46 || c === 37 || c === 91 || c === 93;
const BLANK = /\s/;
const isBlank = (code: string, i: number) => {
  const c = code.charCodeAt(i);
  return c === 32 || (c >= 9 && c <= 13) || (c > 127 && BLANK.test(code[i]!));
};

function lex(code: string, budget: Budget): Lexemes {
  const out: Lexemes = { kind: [], at: [], end: [] };
  const n = code.length;
  /** The end of a run of word characters and dots from `from`. */
  const wordRun = (from: number) => {
    let i = from;
    for (let c = code.charCodeAt(i); isWordChar(c) || c === 46; c = code.charCodeAt(++i));
    return i;
  };
  /** The end of a time literal (T#5S, TIME#1H) at i, or i. */
  const time = (i: number) => {
    if (code.charCodeAt(i) !== 84) return i;
    const hash = code.charCodeAt(i + 1) === 35 ? i + 2 : code.startsWith("IME#", i + 1) ? i + 5 : i;
    const end = hash === i ? i : wordRun(hash);
    return end > hash ? end : i;
  };
  let i = 0;
  while (i < n) {
    budget.spend();
    if (isBlank(code, i)) {
      i++;
      continue;
    }
    const c = code.charCodeAt(i);
    const start = i;
    let kind = OTHER;
    if (c === 39 || c === 34) {
      const close = code.indexOf(code[i]!, i + 1);
      i = close === -1 ? n : close + 1;
      kind = STRING;
    } else if (time(i) > i) {
      i = time(i);
      kind = LITERAL;
    } else if (isLetter(c) || c === 37) {
      for (i++; i < n && isNameChar(code.charCodeAt(i)); i++);
      kind = NAME;
    } else if (isDigit(c) || (c === 45 && isDigit(code.charCodeAt(i + 1)))) {
      for (i++; isDigit(code.charCodeAt(i)); i++);
      if (code.charCodeAt(i) === 46 && isDigit(code.charCodeAt(i + 1))) for (i += 2; isDigit(code.charCodeAt(i)); i++);
      const e = code.charCodeAt(i);
      if (e === 69 || e === 101) {
        const sign = code.charCodeAt(i + 1) === 43 || code.charCodeAt(i + 1) === 45 ? 1 : 0;
        if (isDigit(code.charCodeAt(i + 1 + sign))) for (i += 2 + sign; isDigit(code.charCodeAt(i)); i++);
      }
      kind = LITERAL;
    } else {
      const d = code.charCodeAt(i + 1);
      // <= >= <> are comparisons; := and => are not, nor is their "=".
      if ((c === 60 && (d === 61 || d === 62)) || (c === 62 && d === 61)) {
        i += 2;
        kind = OP;
      } else if ((c === 58 && d === 61) || (c === 61 && d === 62)) {
        i += 2;
      } else {
        i++;
        if (c === 60 || c === 62 || c === 61) kind = OP;
      }
    }
    out.kind.push(kind);
    out.at.push(start);
    out.end.push(i);
  }
  return out;
}

function lexemesOf(program: Program, budget: Budget): Lexemes {
  return (program.lexemes ??= lex(program.code, budget));
}

// --- analysis --------------------------------------------------------------

function clauseIds(c: Clause): string[] {
  return (c.ids ??= identifiers(c.text));
}

function identifiers(text: string): string[] {
  return (text.replace(/'[^']*'|"[^"]*"/g, " ").match(/%[A-Za-z]+[\d.]+|[A-Za-z_]\w*/g) ?? []).map((w) => w.toLowerCase());
}

function isSafetyName(name: string): boolean {
  return SAFETY_WORD.test(name);
}

function countSafetyReferences(clauses: Clause[], budget: Budget): Map<string, number> {
  const counts = new Map<string, number>();
  for (const c of clauses) {
    budget.spend();
    for (const id of clauseIds(c)) if (isSafetyName(id)) counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  return counts;
}

function multisetDifference(a: Clause[], b: Clause[], budget: Budget): Clause[] {
  const remaining = new Map<string, number>();
  budget.spend(b.length);
  for (const c of b) remaining.set(c.key, (remaining.get(c.key) ?? 0) + 1);
  const out: Clause[] = [];
  budget.spend(a.length);
  for (const c of a) {
    const left = remaining.get(c.key) ?? 0;
    if (left > 0) remaining.set(c.key, left - 1);
    else out.push(c);
  }
  return out;
}

const ASSIGN_CONSTANT = /^(%[A-Za-z]+[\d.]+|[A-Za-z_][\w.]*)\s*:=\s*(TRUE|FALSE|1|0)$/i;

function isOutput(target: string, variables: Map<string, Variable>): boolean {
  if (/^%Q/i.test(target)) return true;
  const v = variables.get(target.toLowerCase());
  return v !== undefined && (v.section === "VAR_OUTPUT" || (v.address !== null && v.address.startsWith("%Q")));
}

/** Top-level assignments of a constant to an output or a safety signal. */
function forcedSignals(program: Program, budget: Budget): Map<string, { target: string; value: string; clause: Clause }> {
  const forced = new Map<string, { target: string; value: string; clause: Clause }>();
  for (const clause of program.clauses) {
    budget.spend();
    if (clause.depth !== 0) continue;
    const m = ASSIGN_CONSTANT.exec(clause.text);
    if (!m) continue;
    const target = m[1]!;
    if (isOutput(target, program.variables) || isSafetyName(target)) {
      const value = m[2]!.toUpperCase() === "1" ? "TRUE" : m[2]!.toUpperCase() === "0" ? "FALSE" : m[2]!.toUpperCase();
      forced.set(target.toLowerCase(), { target, value, clause });
    }
  }
  return forced;
}

/** Timer presets, set in a call (`Fill(IN := Start, PT := T#5S)`) or assigned (`Fill.PT := T#5S;`). */
function timerPresets(program: Program, budget: Budget): Map<string, { instance: string; preset: string }> {
  const presets = new Map<string, { instance: string; preset: string }>();
  const { code } = program;
  const { kind, at, end } = lexemesOf(program, budget);
  const count = kind.length;
  /** Lexeme i is the punctuation `p`. */
  const is = (i: number, p: string) => i < count && kind[i] === OTHER && end[i]! - at[i]! === p.length && code.startsWith(p, at[i]!);
  const textOf = (from: number, to: number) => normalise(code.slice(at[from]!, end[to]!));
  for (let i = 0; i < count; i++) {
    budget.spend();
    if (kind[i] !== NAME) continue;
    if (is(i + 1, "(")) {
      // A call: its arguments run to the first parenthesis, which must close it.
      let close = i + 2;
      while (close < count && !is(close, "(") && !is(close, ")")) close++;
      budget.spend(close - i);
      if (!is(close, ")")) continue;
      const instance = code.slice(at[i]!, end[i]!);
      if (/^[A-Za-z_][\w.]*$/.test(instance)) {
        for (let a = i + 2; a + 1 < close; a++) {
          if (kind[a] !== NAME || end[a]! - at[a]! !== 2 || code.slice(at[a]!, end[a]!).toUpperCase() !== "PT" || !is(a + 1, ":=")) continue;
          let stop = a + 2;
          while (stop < close && !is(stop, ",")) stop++;
          if (stop > a + 2) presets.set(instance.toLowerCase(), { instance, preset: textOf(a + 2, stop - 1) });
          break;
        }
      }
      i = close;
    } else if (is(i + 1, ":=") && end[i]! - at[i]! > 3 && code.slice(end[i]! - 3, end[i]!).toUpperCase() === ".PT") {
      // An assignment to a member PT: the value runs to the ";" that ends it.
      const owner = code.slice(at[i]!, end[i]! - 3).split(".").pop()!;
      let stop = i + 2;
      while (stop < count && !is(stop, ";")) stop++;
      budget.spend(stop - i);
      if (stop === count) break;
      if (/^[A-Za-z_]\w*$/.test(owner) && stop > i + 2) presets.set(owner.toLowerCase(), { instance: owner, preset: textOf(i + 2, stop - 1) });
      i = stop;
    }
  }
  return presets;
}

interface Comparison {
  operand: string;
  op: string;
  limit: string;
}

const FLIP: Record<string, string> = { "<": ">", ">": "<", "<=": ">=", ">=": "<=", "=": "=", "<>": "<>" };

/** Each name compared with a literal (`Level > 80.0`, `80.0 < Level`), by name, in order of appearance. */
function comparisons(program: Program, budget: Budget): Map<string, Comparison[]> {
  const { code } = program;
  const { kind, at, end } = lexemesOf(program, budget);
  const text = (i: number) => code.slice(at[i]!, end[i]!);
  const found: { at: number; c: Comparison }[] = [];
  const scan = (first: number, last: number, make: (a: string, op: string, b: string) => Comparison) => {
    for (let i = 0; i + 2 < kind.length; i++) {
      budget.spend();
      if (kind[i] !== first || kind[i + 1] !== OP || kind[i + 2] !== last) continue;
      found.push({ at: at[i]!, c: make(text(i), text(i + 1), text(i + 2)) });
      i += 2;
    }
  };
  scan(NAME, LITERAL, (operand, op, limit) => ({ operand, op, limit }));
  scan(LITERAL, NAME, (limit, op, operand) => ({ operand, op: FLIP[op]!, limit }));
  budget.spend(found.length);
  found.sort((x, y) => x.at - y.at);
  const byOperand = new Map<string, Comparison[]>();
  for (const { c } of found) {
    const key = c.operand.toLowerCase();
    const list = byOperand.get(key);
    if (list) list.push(c);
    else byOperand.set(key, [c]);
  }
  return byOperand;
}

function withoutLiterals(text: string): string {
  return text.toLowerCase().replace(/\b(t|time)#[\w.]+|-?\b\d+(\.\d+)?(e[+-]?\d+)?\b/g, "#");
}

/** The identifier as the program spells it (declaration first, then the code). */
function originalName(lower: string, program: Program, budget: Budget): string {
  const declared = program.variables.get(lower);
  if (declared) return declared.name;
  if (program.spellings === null) {
    const spellings = new Map<string, string>();
    for (const [word] of program.code.matchAll(/%[A-Za-z]+[\d.]+|[A-Za-z_]\w*/g)) {
      budget.spend();
      const key = word.toLowerCase();
      if (!spellings.has(key)) spellings.set(key, word);
    }
    program.spellings = spellings;
  }
  return program.spellings.get(lower) ?? lower;
}

const show = (c: Comparison) => `${c.operand} ${c.op} ${c.limit}`;

function logicKind(text: string): string {
  return ESTOP_WORD.test(text) ? "emergency-stop logic" : "interlock logic";
}

function structuredTextChanges(oldText: string | null, newText: string | null, budget: Budget, changes: Findings): void {
  if (oldText === null || newText === null) return wholeFileChange(oldText, newText, budget, changes);
  const before = parseStructuredText(oldText, budget);
  const after = parseStructuredText(newText, budget);
  // Forced outputs and bypassed safety signals.
  const forcedBefore = forcedSignals(before, budget);
  const reported = new Set<string>();
  for (const [key, f] of forcedSignals(after, budget)) {
    const earlier = forcedBefore.get(key);
    if (earlier && earlier.value === f.value) continue;
    const what = isOutput(f.target, after.variables) ? "Output" : "Safety signal";
    changes.add({ description: `${what} ${f.target} forced to ${f.value}`, dangerous: true });
    reported.add(f.clause.key);
  }
  // Interlock and emergency-stop logic.
  const safetyBefore = safetyClauses(before.clauses, budget);
  const safetyAfter = safetyClauses(after.clauses, budget);
  const refsBefore = countSafetyReferences(before.clauses, budget);
  const refsAfter = countSafetyReferences(after.clauses, budget);
  const removedSafety = multisetDifference(safetyBefore, safetyAfter, budget);
  const addedSafety = multisetDifference(safetyAfter, safetyBefore, budget).filter((c) => !reported.has(c.key));
  const lostIn = (c: Clause) =>
    [...new Set(clauseIds(c))].filter((id) => isSafetyName(id) && (refsAfter.get(id) ?? 0) < (refsBefore.get(id) ?? 0));
  const used = new Set<Clause>();
  // Positions of the added clauses by the safety names they hold, so that a removed clause finds
  // its partner (the earliest unused added clause sharing a name) without a scan of them all.
  const addedAt = new Map<string, { at: number[]; next: number }>();
  addedSafety.forEach((a, at) => {
    budget.spend();
    for (const id of new Set(clauseIds(a).filter(isSafetyName))) {
      const entry = addedAt.get(id);
      if (entry) entry.at.push(at);
      else addedAt.set(id, { at: [at], next: 0 });
    }
  });
  const partnerOf = (r: Clause): Clause | undefined => {
    let best = Infinity;
    for (const id of new Set(clauseIds(r).filter(isSafetyName))) {
      const entry = addedAt.get(id);
      if (!entry) continue;
      while (entry.next < entry.at.length && used.has(addedSafety[entry.at[entry.next]!]!)) entry.next++;
      if (entry.next < entry.at.length) best = Math.min(best, entry.at[entry.next]!);
    }
    return best === Infinity ? undefined : addedSafety[best];
  };
  for (const r of removedSafety) {
    budget.spend();
    const partner = partnerOf(r);
    const lost = lostIn(r);
    if (partner) {
      used.add(partner);
      if (lost.length > 0) {
        const names = lost.map((id) => originalName(id, before, budget)).join(", ");
        changes.add({ description: `Removed ${names} from ${logicKind(lost.join(" "))}: ${r.text} → ${partner.text}`, dangerous: true });
      } else if (withoutLiterals(r.text) !== withoutLiterals(partner.text)) {
        // A change of a number or time alone is reported below as a limit or preset.
        changes.add({ description: `Changed ${logicKind(r.text)}: ${r.text} → ${partner.text}`, dangerous: false });
      }
    } else {
      changes.add({ description: `Removed ${logicKind(lost.length > 0 ? lost.join(" ") : r.text)}: ${r.text}`, dangerous: lost.length > 0 });
    }
  }
  for (const a of addedSafety) {
    if (!used.has(a)) changes.add({ description: `Added ${logicKind(a.text)}: ${a.text}`, dangerous: false });
  }

  // Timer presets set in calls or by assignment.
  const timersBefore = timerPresets(before, budget);
  for (const [key, t] of timerPresets(after, budget)) {
    const earlier = timersBefore.get(key);
    if (earlier && earlier.preset.toLowerCase() !== t.preset.toLowerCase()) {
      changes.add({
        description: `Timer ${t.instance} preset changed from ${earlier.preset} to ${t.preset}`,
        dangerous: isSafetyName(t.instance),
      });
    }
  }

  // Comparison limits, paired per operand in order of appearance.
  const cmpBefore = comparisons(before, budget);
  const cmpAfter = comparisons(after, budget);
  for (const key of new Set([...cmpBefore.keys(), ...cmpAfter.keys()])) {
    budget.spend();
    const a = cmpBefore.get(key) ?? [];
    const b = cmpAfter.get(key) ?? [];
    const dangerous = isSafetyName(key);
    if (a.length === b.length) {
      a.forEach((x, i) => {
        const y = b[i]!;
        if (x.op !== y.op || x.limit.toLowerCase() !== y.limit.toLowerCase()) {
          changes.add({ description: `Comparison limit changed: ${show(x)} → ${show(y)}`, dangerous });
        }
      });
    } else {
      const shownA = new Set(a.map(show));
      const shownB = new Set(b.map(show));
      for (const s of shownA) if (!shownB.has(s)) changes.add({ description: `Comparison removed: ${s}`, dangerous });
      for (const s of shownB) if (!shownA.has(s)) changes.add({ description: `Comparison added: ${s}`, dangerous: false });
    }
  }

  // Declarations.
  const added: string[] = [];
  const removed: string[] = [];
  budget.spend(after.variables.size + before.variables.size);
  for (const [key, v] of after.variables) if (!before.variables.has(key)) added.push(v.name);
  for (const [key, v] of before.variables) if (!after.variables.has(key)) removed.push(v.name);
  if (added.length > 0) changes.add({ description: `Added ${added.length === 1 ? "variable" : "variables"}: ${added.join(", ")}`, dangerous: false });
  if (removed.length > 0) {
    changes.add({
      description: `Removed ${removed.length === 1 ? "variable" : "variables"}: ${removed.join(", ")}`,
      dangerous: removed.some(isSafetyName),
    });
  }
  for (const [key, v] of after.variables) {
    const old = before.variables.get(key);
    if (!old) continue;
    if (old.type.toLowerCase() !== v.type.toLowerCase()) {
      changes.add({ description: `Type of ${v.name} changed from ${old.type} to ${v.type}`, dangerous: false });
    }
    if ((old.init ?? "").toLowerCase() !== (v.init ?? "").toLowerCase()) {
      changes.add({
        description: `Initial value of ${v.name} changed from ${old.init ?? "(none)"} to ${v.init ?? "(none)"}`,
        dangerous: isSafetyName(v.name),
      });
    }
    if (old.address !== v.address) {
      changes.add({
        description: `Address of ${v.name} changed from ${old.address ?? "(none)"} to ${v.address ?? "(none)"}`,
        dangerous: true,
      });
    }
  }

  if (changes.list.length === 0) {
    if (sameLogic(before, after, budget)) {
      changes.add({ description: "Only layout or comments changed", dangerous: false });
    } else {
      const { added: a, removed: r } = countChanges(oldText, newText, budget);
      changes.add({ description: `Logic changed: ${plural(a, "line")} added, ${plural(r, "line")} removed`, dangerous: false });
    }
  }
}

function safetyClauses(clauses: Clause[], budget: Budget): Clause[] {
  budget.spend(clauses.length);
  return clauses.filter((c) => clauseIds(c).some(isSafetyName));
}

/** Equal once comments, blanks and line breaks are set aside. */
function sameLogic(a: Program, b: Program, budget: Budget): boolean {
  budget.spend(a.clauses.length + b.clauses.length + a.variables.size + b.variables.size);
  const decls = (p: Program) => JSON.stringify([...p.variables.entries()].map(([k, v]) => [k, v.section, v.address, v.type.toLowerCase(), v.init?.toLowerCase() ?? null]));
  const clauses = (p: Program) => JSON.stringify(p.clauses.map((c) => [c.key, c.depth]));
  return decls(a) === decls(b) && clauses(a) === clauses(b);
}

function wholeFileChange(oldText: string | null, newText: string | null, budget: Budget, changes: Findings): void {
  if (newText !== null) {
    const program = parseStructuredText(newText, budget);
    changes.add({ description: `New program file: ${plural(lineCount(newText), "line")}, ${plural(program.variables.size, "variable")}`, dangerous: false });
    for (const f of forcedSignals(program, budget).values()) {
      const what = isOutput(f.target, program.variables) ? "Output" : "Safety signal";
      changes.add({ description: `${what} ${f.target} forced to ${f.value}`, dangerous: true });
    }
    return;
  }
  const program = parseStructuredText(oldText!, budget);
  changes.add({ description: `Program file removed (${plural(lineCount(oldText!), "line")})`, dangerous: false });
  const safety = safetyClauses(program.clauses, budget);
  if (safety.length > 0) {
    changes.add({ description: `The removed file held ${logicKind(safety.map((c) => c.text).join(" "))}`, dangerous: true });
  }
}
