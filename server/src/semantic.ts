import { Budget, lineChangeCounts, OutOfBudget, splitLines } from "./linediff.js";
import type { SemanticChange } from "./types.js";

// A small reading of IEC 61131-3 structured text: enough to point a reviewer
// at the changes that matter on a machine (limits, timers, interlocks, forced
// outputs), not a compiler.

const ST_EXTENSIONS = /\.(st|iecst|scl|stx)$/i;
const SAFETY_WORD = /(e_?stop|emerg|interlock|safety|guard|light_?curtain|muting)/i;
const ESTOP_WORD = /(e_?stop|emerg)/i;

export function isStructuredText(path: string): boolean {
  return ST_EXTENSIONS.test(path);
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/**
 * Findings for one file; a missing side means the file was added or removed.
 * When the budget runs out the findings made so far are the answer: fewer, or
 * none, rather than late.
 */
export function semanticChanges(path: string, oldText: string | null, newText: string | null, budget = new Budget()): SemanticChange[] {
  const changes: SemanticChange[] = [];
  if (oldText === null && newText === null) return changes;
  if (oldText === newText) return changes;
  try {
    const size = (oldText?.length ?? 0) + (newText?.length ?? 0);
    if (isStructuredText(path) && size <= MAX_READ_PROGRAM) structuredTextChanges(oldText, newText, budget, changes);
    else lineCountChanges(oldText, newText, budget, changes);
  } catch (err) {
    if (!(err instanceof OutOfBudget)) throw err;
  }
  return changes;
}

/**
 * Reading a program costs about 0.1 ms per kilobyte; past this many characters (both sides)
 * the reading would not fit a request's budget, and lines are counted instead.
 */
export const MAX_READ_PROGRAM = 400_000;

/** More findings than a reviewer reads; past them the analysis stops. */
export const MAX_FINDINGS = 1000;

function found(changes: SemanticChange[], change: SemanticChange): void {
  changes.push(change);
  if (changes.length >= MAX_FINDINGS) throw new OutOfBudget();
}

function lineCountChanges(oldText: string | null, newText: string | null, budget: Budget, changes: SemanticChange[]): void {
  if (oldText === null) return found(changes, { description: `File added (${plural(splitLines(newText!).length, "line")})`, dangerous: false });
  if (newText === null) return found(changes, { description: `File removed (${plural(splitLines(oldText).length, "line")})`, dangerous: false });
  const { added, removed } = lineChangeCounts(oldText, newText, budget);
  if (added === 0 && removed === 0) {
    return found(changes, { description: "Only line endings or the final line break changed", dangerous: false });
  }
  found(changes, { description: `${plural(added, "line")} added, ${plural(removed, "line")} removed`, dangerous: false });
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

function parseDeclarations(section: string, body: string, into: Map<string, Variable>, budget: Budget) {
  const qualifiers = /^\s*(CONSTANT|RETAIN|PERSISTENT|NON_RETAIN)\b/i;
  let rest = body;
  while (qualifiers.test(rest)) rest = rest.replace(qualifiers, "");
  for (const raw of rest.split(";")) {
    budget.spend();
    const decl = normalise(raw);
    const colon = decl.search(/:(?!=)/);
    if (colon <= 0) continue;
    let names = decl.slice(0, colon);
    let address: string | null = null;
    const at = /\s+AT\s+(%\S+)\s*$/i.exec(names);
    if (at) {
      address = at[1]!.toUpperCase();
      names = names.slice(0, at.index);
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
  let current = "";
  let currentDepth = 0;
  const flush = () => {
    const text = normalise(current);
    if (text !== "") clauses.push({ text, key: text.toLowerCase(), depth: currentDepth, ids: null });
    current = "";
    currentDepth = depth;
  };
  for (const [token] of code.matchAll(TOKEN)) {
    budget.spend();
    const keyword = /^[A-Za-z_]/.test(token) ? KEYWORDS.get(token.toUpperCase()) : undefined;
    if (token === ";" || keyword === "splitter" || keyword === "unit") {
      flush();
    } else if (keyword === "opener") {
      flush();
      current = token;
      currentDepth = depth;
      depth++;
    } else if (keyword === "closer") {
      flush();
      depth = Math.max(0, depth - 1);
      currentDepth = depth;
    } else {
      current += token;
    }
  }
  flush();
  return clauses;
}

export function parseStructuredText(text: string, budget = new Budget()): Program {
  const clean = stripComments(text, budget);
  const variables = new Map<string, Variable>();
  const blocks = /\b(VAR(?:_INPUT|_OUTPUT|_IN_OUT|_GLOBAL|_TEMP|_EXTERNAL|_STAT)?)\b([\s\S]*?)\bEND_VAR\b/gi;
  let code = clean.replace(blocks, (_all, section: string, body: string) => {
    parseDeclarations(section.toUpperCase(), body, variables, budget);
    return ";";
  });
  // The identifier right after PROGRAM / FUNCTION_BLOCK is a name, not logic.
  code = code.replace(/\b(PROGRAM|FUNCTION_BLOCK|FUNCTION)\s+[A-Za-z_]\w*(\s*:\s*[A-Za-z_]\w*)?/gi, "$1");
  return { variables, clauses: splitClauses(code, budget), code, spellings: null };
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

function timerPresets(code: string, budget: Budget): Map<string, { instance: string; preset: string }> {
  const presets = new Map<string, { instance: string; preset: string }>();
  const calls = /\b([A-Za-z_][\w.]*)\s*\(([^()]*)\)/g;
  for (const m of code.matchAll(calls)) {
    budget.spend();
    const pt = /\bPT\s*:=\s*([^,)]+)/i.exec(m[2]!);
    if (pt) presets.set(m[1]!.toLowerCase(), { instance: m[1]!, preset: normalise(pt[1]!) });
  }
  for (const m of code.matchAll(/\b([A-Za-z_]\w*)\.PT\s*:=\s*([^;]+);/gi)) {
    budget.spend();
    presets.set(m[1]!.toLowerCase(), { instance: m[1]!, preset: normalise(m[2]!) });
  }
  return presets;
}

interface Comparison {
  operand: string;
  op: string;
  limit: string;
}

const FLIP: Record<string, string> = { "<": ">", ">": "<", "<=": ">=", ">=": "<=", "=": "=", "<>": "<>" };
const LITERAL = String.raw`(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|T#[\w.]+|TIME#[\w.]+)`;
const OPERAND = String.raw`([A-Za-z_%][\w.%\[\]]*)`;
const OP = String.raw`(<=|>=|<>|<|>|(?<![:<>])=)`;

function comparisons(code: string, budget: Budget): Map<string, Comparison[]> {
  const found: { at: number; c: Comparison }[] = [];
  for (const m of code.matchAll(new RegExp(`${OPERAND}\\s*${OP}\\s*${LITERAL}`, "g"))) {
    budget.spend();
    if (/^\d/.test(m[1]!)) continue;
    found.push({ at: m.index, c: { operand: m[1]!, op: m[2]!, limit: m[3]! } });
  }
  for (const m of code.matchAll(new RegExp(`${LITERAL}\\s*${OP}\\s*${OPERAND}`, "g"))) {
    budget.spend();
    if (/^\d/.test(m[3]!)) continue;
    found.push({ at: m.index, c: { operand: m[3]!, op: FLIP[m[2]!]!, limit: m[1]! } });
  }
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

function structuredTextChanges(oldText: string | null, newText: string | null, budget: Budget, changes: SemanticChange[]): void {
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
    found(changes, { description: `${what} ${f.target} forced to ${f.value}`, dangerous: true });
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
        found(changes, { description: `Removed ${names} from ${logicKind(lost.join(" "))}: ${r.text} → ${partner.text}`, dangerous: true });
      } else if (withoutLiterals(r.text) !== withoutLiterals(partner.text)) {
        // A change of a number or time alone is reported below as a limit or preset.
        found(changes, { description: `Changed ${logicKind(r.text)}: ${r.text} → ${partner.text}`, dangerous: false });
      }
    } else {
      found(changes, { description: `Removed ${logicKind(lost.length > 0 ? lost.join(" ") : r.text)}: ${r.text}`, dangerous: lost.length > 0 });
    }
  }
  for (const a of addedSafety) {
    if (!used.has(a)) found(changes, { description: `Added ${logicKind(a.text)}: ${a.text}`, dangerous: false });
  }

  // Timer presets set in calls or by assignment.
  const timersBefore = timerPresets(before.code, budget);
  for (const [key, t] of timerPresets(after.code, budget)) {
    const earlier = timersBefore.get(key);
    if (earlier && earlier.preset.toLowerCase() !== t.preset.toLowerCase()) {
      found(changes, {
        description: `Timer ${t.instance} preset changed from ${earlier.preset} to ${t.preset}`,
        dangerous: isSafetyName(t.instance),
      });
    }
  }

  // Comparison limits, paired per operand in order of appearance.
  const cmpBefore = comparisons(before.code, budget);
  const cmpAfter = comparisons(after.code, budget);
  for (const key of new Set([...cmpBefore.keys(), ...cmpAfter.keys()])) {
    budget.spend();
    const a = cmpBefore.get(key) ?? [];
    const b = cmpAfter.get(key) ?? [];
    const dangerous = isSafetyName(key);
    if (a.length === b.length) {
      a.forEach((x, i) => {
        const y = b[i]!;
        if (x.op !== y.op || x.limit.toLowerCase() !== y.limit.toLowerCase()) {
          found(changes, { description: `Comparison limit changed: ${show(x)} → ${show(y)}`, dangerous });
        }
      });
    } else {
      const shownA = new Set(a.map(show));
      const shownB = new Set(b.map(show));
      for (const s of shownA) if (!shownB.has(s)) found(changes, { description: `Comparison removed: ${s}`, dangerous });
      for (const s of shownB) if (!shownA.has(s)) found(changes, { description: `Comparison added: ${s}`, dangerous: false });
    }
  }

  // Declarations.
  const added: string[] = [];
  const removed: string[] = [];
  budget.spend(after.variables.size + before.variables.size);
  for (const [key, v] of after.variables) if (!before.variables.has(key)) added.push(v.name);
  for (const [key, v] of before.variables) if (!after.variables.has(key)) removed.push(v.name);
  if (added.length > 0) found(changes, { description: `Added ${added.length === 1 ? "variable" : "variables"}: ${added.join(", ")}`, dangerous: false });
  if (removed.length > 0) {
    found(changes, {
      description: `Removed ${removed.length === 1 ? "variable" : "variables"}: ${removed.join(", ")}`,
      dangerous: removed.some(isSafetyName),
    });
  }
  for (const [key, v] of after.variables) {
    const old = before.variables.get(key);
    if (!old) continue;
    if (old.type.toLowerCase() !== v.type.toLowerCase()) {
      found(changes, { description: `Type of ${v.name} changed from ${old.type} to ${v.type}`, dangerous: false });
    }
    if ((old.init ?? "").toLowerCase() !== (v.init ?? "").toLowerCase()) {
      found(changes, {
        description: `Initial value of ${v.name} changed from ${old.init ?? "(none)"} to ${v.init ?? "(none)"}`,
        dangerous: isSafetyName(v.name),
      });
    }
    if (old.address !== v.address) {
      found(changes, {
        description: `Address of ${v.name} changed from ${old.address ?? "(none)"} to ${v.address ?? "(none)"}`,
        dangerous: true,
      });
    }
  }

  if (changes.length === 0) {
    if (sameLogic(before, after, budget)) {
      found(changes, { description: "Only layout or comments changed", dangerous: false });
    } else {
      const { added: a, removed: r } = lineChangeCounts(oldText, newText, budget);
      found(changes, { description: `Logic changed: ${plural(a, "line")} added, ${plural(r, "line")} removed`, dangerous: false });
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

function wholeFileChange(oldText: string | null, newText: string | null, budget: Budget, changes: SemanticChange[]): void {
  if (newText !== null) {
    const program = parseStructuredText(newText, budget);
    found(changes, { description: `New program file: ${plural(splitLines(newText).length, "line")}, ${plural(program.variables.size, "variable")}`, dangerous: false });
    for (const f of forcedSignals(program, budget).values()) {
      const what = isOutput(f.target, program.variables) ? "Output" : "Safety signal";
      found(changes, { description: `${what} ${f.target} forced to ${f.value}`, dangerous: true });
    }
    return;
  }
  const program = parseStructuredText(oldText!, budget);
  found(changes, { description: `Program file removed (${plural(splitLines(oldText!).length, "line")})`, dangerous: false });
  const safety = safetyClauses(program.clauses, budget);
  if (safety.length > 0) {
    found(changes, { description: `The removed file held ${logicKind(safety.map((c) => c.text).join(" "))}`, dangerous: true });
  }
}
