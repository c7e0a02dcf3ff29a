/** Thrown by a spent budget; whoever set the budget answers with what was found before. */
export class OutOfBudget extends Error {
  constructor() {
    super("The work budget of this analysis is spent");
  }
}

/**
 * How much work one analysis may do, in steps: long loops spend on it as they go. Counted, not
 * timed, so that the same input always stops at the same place.
 */
export class Budget {
  private readonly maxSteps: number;
  private steps = 0;

  constructor(limit: { steps?: number } = {}) {
    this.maxSteps = limit.steps ?? Infinity;
  }

  /** Steps spent so far. */
  get spent(): number {
    return this.steps;
  }

  spend(work = 1): void {
    this.steps += work;
    if (this.steps > this.maxSteps) throw new OutOfBudget();
  }
}

/** The number of lines `splitLines` finds, without making them. */
export function lineCount(text: string): number {
  let breaks = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) breaks++;
    else if (c === 13) {
      breaks++;
      if (text.charCodeAt(i + 1) === 10) i++;
    }
  }
  const last = text.charCodeAt(text.length - 1);
  return text === "" ? 0 : breaks + (last === 10 || last === 13 ? 0 : 1);
}

export function splitLines(text: string): string[] {
  if (text === "") return [];
  const lines = text.split(/\r\n|\n|\r/);
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

/**
 * Lines added and removed by the shortest edit between two texts; throws
 * OutOfBudget when the budget runs out first.
 *
 * A line that the other side does not hold at all can never be kept, so it is
 * counted at once and left out of the search; so are a common head and tail.
 * What remains goes to Myers' O((n+m)·D) search. Two texts with nothing in
 * common thus cost a pass over their lines, not the square of them.
 */
export function lineChangeCounts(oldText: string, newText: string, budget = new Budget()): { added: number; removed: number } {
  const ids = new Map<string, number>();
  const idsOf = (lines: string[]) => {
    const out = new Int32Array(lines.length);
    budget.spend(lines.length);
    lines.forEach((line, i) => {
      let id = ids.get(line);
      if (id === undefined) ids.set(line, (id = ids.size));
      out[i] = id;
    });
    return out;
  };
  const a0 = idsOf(splitLines(oldText));
  const b0 = idsOf(splitLines(newText));

  const inA = new Uint8Array(ids.size);
  const inB = new Uint8Array(ids.size);
  for (const id of a0) inA[id] = 1;
  for (const id of b0) inB[id] = 1;
  const a = a0.filter((id) => inB[id] === 1);
  const b = b0.filter((id) => inA[id] === 1);
  const onlyOld = a0.length - a.length;
  const onlyNew = b0.length - b.length;

  let start = 0;
  let endA = a.length;
  let endB = b.length;
  while (start < endA && start < endB && a[start] === b[start]) start++;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  const edit = shortestEdit(a.subarray(start, endA), b.subarray(start, endB), budget);
  return { added: edit.added + onlyNew, removed: edit.removed + onlyOld };
}

function shortestEdit(a: Int32Array, b: Int32Array, budget: Budget): { added: number; removed: number } {
  const n = a.length;
  const m = b.length;
  if (n === 0 || m === 0) return { added: m, removed: n };
  const max = n + m;
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  for (let d = 0; d <= max; d++) {
    for (let k = -d; k <= d; k += 2) {
      let x =
        k === -d || (k !== d && v[offset + k - 1]! < v[offset + k + 1]!) ? v[offset + k + 1]! : v[offset + k - 1]! + 1;
      let y = x - k;
      const from = x;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        // d = removed + added, and n - removed = m - added (the common lines).
        const removed = (d + n - m) / 2;
        return { added: d - removed, removed };
      }
      budget.spend(1 + x - from);
    }
  }
  return { added: m, removed: n };
}
