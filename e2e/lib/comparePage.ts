// Reading and driving the compare page from WebDriver.
import { waitForValue } from "./demo";
import type { Session } from "./webdriver";

export interface ExpandedFile {
  panel: { dangerous: boolean; findings: { text: string; dangerous: boolean }[] } | null;
  identical: boolean;
  rows: { type: string; oldLine: string; newLine: string; marker: string; content: string }[];
}

// The row box of a file: the bordered box whose button names the path.
const ROW_OF = `const rowOf = (path) => [...document.querySelectorAll("main button[aria-expanded]")]
  .find((b) => b.querySelector(".font-mono")?.textContent === path)?.parentElement;`;

export function fileList(session: Session) {
  return waitForValue<{ counters: string; files: string[] }>(
    session,
    `const heading = [...document.querySelectorAll("h1")].find((h) => h.textContent === "Compare Commits");
     if (!heading) return null;
     const buttons = [...document.querySelectorAll("main button[aria-expanded]")];
     const counters = heading.parentElement.nextElementSibling.textContent;
     return { counters, files: buttons.map((b) => b.textContent) };`,
    "the compare page's file list",
  );
}

/** Opens a file's row and waits for its diff (or the identical notice). */
export async function expandFile(session: Session, path: string): Promise<ExpandedFile> {
  const clicked = await session.execute<boolean>(`${ROW_OF} const row = rowOf(arguments[0]);
    if (!row) return false; row.querySelector("button").click(); return true;`, [path]);
  if (!clicked) throw new Error(`no row for ${path}`);
  return waitForValue<ExpandedFile>(
    session,
    `${ROW_OF} const row = rowOf(${JSON.stringify(path)});
     if (!row || row.querySelector("[aria-busy]")) return null;
     const rows = [...row.querySelectorAll("tr")];
     const identical = [...row.querySelectorAll("div")].some((d) => d.textContent === "Files are identical");
     if (rows.length === 0 && !identical) return null;
     const section = row.querySelector("section[aria-label='Semantic Analysis']");
     return {
       panel: section && {
         dangerous: section.dataset.dangerous === "true",
         findings: [...section.querySelectorAll("li")].map((li) => ({ text: li.textContent, dangerous: li.dataset.dangerous === "true" })),
       },
       identical,
       rows: rows.map((r) => {
         const [oldLine, newLine, marker, content] = [...r.cells].map((c) => c.textContent);
         return { type: r.dataset.rowType, oldLine, newLine, marker, content };
       }),
     };`,
    `the diff of ${path}`,
  );
}
