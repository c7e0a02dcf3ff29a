import { createTwoFilesPatch } from "diff";

export interface DiffRow {
  /** A hunk header counts as context. */
  type: "context" | "add" | "remove";
  content: string;
  oldLine?: number;
  newLine?: number;
}

const HUNK_HEADER = /^@@ -(\d+),\d+ \+(\d+),\d+ @@/;

/** The rows of a unified patch: header lines and no-newline markers make none. */
export function patchRows(patch: string, fileName?: string): DiffRow[] {
  // The index line carries the name unquoted: a name with a line break must not start a hunk.
  const index = `Index: ${fileName}\n`;
  if (fileName !== undefined && patch.startsWith(index)) patch = patch.slice(index.length);
  const rows: DiffRow[] = [];
  let inHunk = false;
  let oldLine = 0;
  let newLine = 0;
  for (const line of patch.split("\n")) {
    const header = line.startsWith("@@") ? HUNK_HEADER.exec(line) : null;
    if (header) {
      inHunk = true;
      oldLine = Number(header[1]) - 1;
      newLine = Number(header[2]) - 1;
      rows.push({ type: "context", content: line });
      continue;
    }
    if (!inHunk) continue;
    const content = line.slice(1);
    switch (line[0]) {
      case "+":
        rows.push({ type: "add", content, newLine: ++newLine });
        break;
      case "-":
        rows.push({ type: "remove", content, oldLine: ++oldLine });
        break;
      case " ":
        rows.push({ type: "context", content, oldLine: ++oldLine, newLine: ++newLine });
        break;
      // "\" (no newline at end of file) and the empty piece after the final line feed: no row.
    }
  }
  return rows;
}

/** The rows of the difference of two texts, with three lines of context. */
export function diffRows(original: string, modified: string, fileName = "file"): DiffRow[] {
  return patchRows(createTwoFilesPatch(fileName, fileName, original, modified, "", "", { context: 3 }), fileName);
}
