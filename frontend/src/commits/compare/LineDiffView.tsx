import { useEffect, useState } from "react";
import type { DiffRow } from "./diffRows";
import { useOffThread } from "./offThread";

export function LoadingBox() {
  return (
    <div className="animate-pulse rounded-md border border-border bg-muted/20 p-4" aria-busy="true">
      <div className="h-4 w-1/3 rounded bg-muted" />
    </div>
  );
}

const ROW_STYLE: Record<DiffRow["type"], { background?: string; marker: string; markerColour?: string }> = {
  add: { background: "bg-emerald-950/40", marker: "+", markerColour: "text-emerald-400" },
  remove: { background: "bg-red-950/40", marker: "-", markerColour: "text-red-400" },
  context: { marker: "" },
};

const NUMBER_CELL = "w-px select-none whitespace-nowrap px-2 text-right align-top text-muted-foreground/50";

// Rows are added this many at a time, a turn of the script thread apart, so that the page answers
// input between them while a long diff is laid out.
export const ROWS_PER_TURN = 200;

function useRowsShown(rows: DiffRow[]): number {
  const [shown, setShown] = useState({ rows, count: Math.min(rows.length, ROWS_PER_TURN) });
  const current = shown.rows === rows ? shown : { rows, count: Math.min(rows.length, ROWS_PER_TURN) };
  useEffect(() => {
    if (current.count >= rows.length) return;
    const next = setTimeout(() => setShown({ rows, count: Math.min(rows.length, current.count + ROWS_PER_TURN) }), 0);
    return () => clearTimeout(next);
  }, [rows, current.count]);
  return current.count;
}

function DiffTable({ rows }: { rows: DiffRow[] }) {
  const shown = useRowsShown(rows);
  return (
    // The code panel keeps its dark background in both themes.
    <div className="overflow-x-auto rounded-md border border-border bg-[#1a1a2e]">
      <table className="w-full border-collapse font-mono text-sm" aria-busy={shown < rows.length || undefined}>
        <tbody>
          {rows.slice(0, shown).map((row, i) => {
            const style = ROW_STYLE[row.type];
            return (
              <tr key={i} data-row-type={row.type} className={style.background}>
                <td className={NUMBER_CELL}>{row.oldLine}</td>
                <td className={NUMBER_CELL}>{row.newLine}</td>
                <td className={`w-4 select-none text-center align-top ${style.markerColour ?? ""}`}>{style.marker}</td>
                <td className="whitespace-pre-wrap px-2 text-gray-200">{row.content}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function ComputedDiff({ original, modified, fileName }: { original: string; modified: string; fileName: string }) {
  const rows = useOffThread("diffRows", original, modified, fileName);
  return rows ? <DiffTable rows={rows} /> : <LoadingBox />;
}

/** Two versions of one file as numbered hunks of a unified diff. */
export function LineDiffView({ original, modified, fileName = "file" }: { original: string; modified: string; fileName?: string }) {
  if (original === modified) {
    return (
      <div className="rounded-md border border-border bg-muted/30 p-4 text-center text-sm text-muted-foreground">
        Files are identical
      </div>
    );
  }
  return <ComputedDiff original={original} modified={modified} fileName={fileName} />;
}
