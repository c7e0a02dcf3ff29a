// Figures side by side: the few helpers the benchmark runners share.

export function median(values: number[]): number {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export function table(header: string[], rows: string[][]) {
  const widths = header.map((cell, i) => Math.max(cell.length, ...rows.map((row) => row[i].length)));
  const line = (cells: string[]) =>
    cells.map((cell, i) => (i === 0 ? cell.padEnd(widths[i]) : cell.padStart(widths[i]))).join("   ");
  console.log(line(header));
  console.log(widths.map((w) => "-".repeat(w)).join("   "));
  for (const row of rows) console.log(line(row));
}

/** "name: 1.08× (target ≤ 1.15×) met", or how far it is missed. */
export function ratioLine(name: string, ratio: number, target: number) {
  const verdict =
    ratio <= target ? "met" : `MISSED by ${(((ratio - target) / target) * 100).toFixed(1)}% of the target`;
  console.log(`${name}: ${ratio.toFixed(2)}× (target ≤ ${target.toFixed(2)}×) ${verdict}`);
}
