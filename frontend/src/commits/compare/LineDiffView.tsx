import { memo, useEffect, useMemo, useState, type CSSProperties } from "react";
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

// Every part's number columns are as wide as the longest number of the whole diff (its digits are
// set on the panel) and their padding, so the parts line up as one table would.
// The panel is dark in both themes: its numbers take a fixed grey that reads on every row colour.
const NUMBER_CELL = "select-none whitespace-nowrap px-2 text-right align-top text-[#94a3b8]/80";
const OLD_NUMBER_CELL = `w-[calc(var(--old-digits)*1ch_+_1rem)] ${NUMBER_CELL}`;
const NEW_NUMBER_CELL = `w-[calc(var(--new-digits)*1ch_+_1rem)] ${NUMBER_CELL}`;

// The rows are drawn in parts of this many, each its own table, which the web view lays out and
// paints only while it is on the screen; every row stays in the page, so its text can be found.
export const ROWS_PER_PART = 100;
// Parts are added this many rows at a time, a turn of the script thread apart, so that the page
// answers input between them while a long diff is put in place. The first turn draws one part:
// it is the one on the screen, whose layout and paint make it the costliest row for row.
export const ROWS_FIRST_TURN = ROWS_PER_PART;
export const ROWS_PER_TURN = 300;
// A row of unwrapped text: the height a part keeps until it has been laid out once, and that of
// each row still to be added.
export const ROW_HEIGHT_PX = 20;

const DiffPart = memo(function DiffPart({ rows }: { rows: DiffRow[] }) {
  return (
    // A part clips what overflows it, so it widens with a line that cannot be wrapped (and the
    // panel scrolls sideways) rather than leaving the table wider than itself.
    <div
      className="w-fit min-w-full [content-visibility:auto]"
      style={{ containIntrinsicBlockSize: `auto ${rows.length * ROW_HEIGHT_PX}px` }}
    >
      <table className="w-full border-collapse font-mono text-sm">
        <tbody>
          {rows.map((row, i) => {
            const style = ROW_STYLE[row.type];
            return (
              <tr key={i} data-row-type={row.type} className={style.background}>
                <td className={OLD_NUMBER_CELL}>{row.oldLine}</td>
                <td className={NEW_NUMBER_CELL}>{row.newLine}</td>
                <td className={`w-4 select-none text-center align-top ${style.markerColour ?? ""}`}>{style.marker}</td>
                <td className="whitespace-pre-wrap px-2 text-gray-200">{row.content}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
});

function usePartsShown(parts: DiffRow[][]): number {
  const perTurn = ROWS_PER_TURN / ROWS_PER_PART;
  const first = Math.min(parts.length, ROWS_FIRST_TURN / ROWS_PER_PART);
  const [shown, setShown] = useState({ parts, count: first });
  const current = shown.parts === parts ? shown : { parts, count: first };
  useEffect(() => {
    if (current.count >= parts.length) return;
    const next = setTimeout(() => setShown({ parts, count: Math.min(parts.length, current.count + perTurn) }), 0);
    return () => clearTimeout(next);
  }, [parts, current.count, perTurn]);
  return current.count;
}

const digits = (numbers: (number | undefined)[]) => String(numbers.reduce<number>((most, n) => Math.max(most, n ?? 0), 0) || "").length;

function DiffTable({ rows }: { rows: DiffRow[] }) {
  const layout = useMemo(
    () => ({
      parts: Array.from({ length: Math.ceil(rows.length / ROWS_PER_PART) }, (_, i) => rows.slice(i * ROWS_PER_PART, (i + 1) * ROWS_PER_PART)),
      width: { "--old-digits": digits(rows.map((r) => r.oldLine)), "--new-digits": digits(rows.map((r) => r.newLine)) } as CSSProperties,
    }),
    [rows],
  );
  const shown = usePartsShown(layout.parts);
  return (
    // The code panel keeps its dark background in both themes.
    <div
      className="overflow-x-auto rounded-md border border-border bg-[#1a1a2e]"
      style={layout.width}
      aria-busy={shown < layout.parts.length || undefined}
    >
      {layout.parts.slice(0, shown).map((part, i) => (
        <DiffPart key={i} rows={part} />
      ))}
      {/* The rows still to come keep their place, so that the page's length stays as it is while
          parts are added: each change of it repaints the whole view, longer than a part takes. */}
      {shown < layout.parts.length && <div style={{ height: (rows.length - shown * ROWS_PER_PART) * ROW_HEIGHT_PX }} />}
    </div>
  );
}

function IdenticalNotice() {
  return (
    <div className="rounded-md border border-border bg-muted/30 p-4 text-center text-sm text-muted-foreground">
      Files are identical
    </div>
  );
}

function ComputedDiff({ original, modified, fileName, relayoutJson }: Required<LineDiffProps>) {
  const rows = useOffThread("lineDiff", original, modified, fileName, relayoutJson);
  if (rows === undefined) return <LoadingBox />;
  return rows === null ? <IdenticalNotice /> : <DiffTable rows={rows} />;
}

interface LineDiffProps {
  original: string;
  modified: string;
  fileName?: string;
  /** Write each side that is one JSON value in the canonical layout before comparing. */
  relayoutJson?: boolean;
}

/** Two versions of one file as numbered hunks of a unified diff. */
export function LineDiffView({ original, modified, fileName = "file", relayoutJson = false }: LineDiffProps) {
  if (original === modified) return <IdenticalNotice />;
  return <ComputedDiff original={original} modified={modified} fileName={fileName} relayoutJson={relayoutJson} />;
}
