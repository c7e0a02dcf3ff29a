import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { diffRows } from "./diffRows";
import type { Job } from "./jobs";

// Texts past the in-place limit, so that the view hands them to the worker.
const lines = (n: number, changed: Set<number>) =>
  Array.from({ length: n }, (_, i) => `    Step${i} := Step${i - 1} AND Sensor${i}${changed.has(i) ? " AND Extra" : ""};\n`).join("");
const original = lines(3000, new Set());
const modified = lines(3000, new Set([10, 1500, 2990]));

/** A worker stand-in that runs each job on a later turn, or fails to load. */
function fakeWorker(fails: boolean) {
  const started: string[] = [];
  class FakeWorker {
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: ((event: { preventDefault(): void }) => void) | null = null;
    constructor(url: URL) {
      started.push(url.pathname);
    }
    postMessage({ id, job }: { id: number; job: Job }) {
      setTimeout(async () => {
        if (fails) return this.onerror?.({ preventDefault() {} });
        const { runJob } = await import("./jobs");
        this.onmessage?.({ data: { id, result: runJob(job.name, job.args) } });
      }, 0);
    }
    terminate() {}
  }
  vi.stubGlobal("Worker", FakeWorker);
  return started;
}

async function shownRows() {
  vi.resetModules();
  const { LineDiffView } = await import("./LineDiffView");
  render(<LineDiffView original={original} modified={modified} fileName="big.st" />);
  const busy = document.querySelector("[aria-busy]") !== null;
  const table = await screen.findByRole("table");
  const rows = within(table)
    .getAllByRole("row")
    .map((row) => within(row).getAllByRole("cell").at(-1)!.textContent);
  return { busy, rows };
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("a large difference", () => {
  const expected = diffRows(original, modified, "big.st").map((row) => row.content);

  it.each([
    ["on the worker", false],
    ["on the page when the worker cannot load", true],
  ])("is worked out %s, with the same rows as in place", async (_name, fails) => {
    const started = fakeWorker(fails);
    const { busy, rows } = await shownRows();
    expect(busy).toBe(true);
    expect(rows).toEqual(expected);
    expect(started).toHaveLength(1);
    expect(started[0]).toMatch(/compareWorker/);
  });

  it("is worked out on the page where there are no workers", async () => {
    vi.stubGlobal("Worker", undefined);
    const { busy, rows } = await shownRows();
    expect(busy).toBe(true);
    expect(rows).toEqual(expected);
  });

  it("is shown at once for small texts, without a worker", async () => {
    const started = fakeWorker(false);
    vi.resetModules();
    const { LineDiffView } = await import("./LineDiffView");
    render(<LineDiffView original={"a\nb\n"} modified={"a\nc\n"} />);
    await act(async () => {});
    expect(screen.getAllByRole("row")).toHaveLength(4);
    expect(started).toEqual([]);
  });
});

describe("a long table", () => {
  it("is drawn in parts, a turn apart, until every row is there in order", async () => {
    const { LineDiffView, ROWS_PER_PART, ROWS_FIRST_TURN, ROW_HEIGHT_PX } = await import("./LineDiffView");
    const before = lines(400, new Set());
    const after = lines(400, new Set(Array.from({ length: 400 }, (_, i) => i)));
    const { container } = render(<LineDiffView original={before} modified={after} />);
    const panel = container.firstElementChild as HTMLElement;
    const rows = () => [...panel.querySelectorAll("tr")];
    // What is not a part holds the place of the rows still to come.
    const reserved = () => [...panel.children].filter((child) => !child.querySelector("table")).map((child) => (child as HTMLElement).style.height);
    expect(rows()).toHaveLength(ROWS_FIRST_TURN);
    expect(reserved()).toEqual([`${(801 - ROWS_FIRST_TURN) * ROW_HEIGHT_PX}px`]);
    expect(panel.getAttribute("aria-busy")).toBe("true");
    await waitFor(() => expect(rows()).toHaveLength(801), { timeout: 5000 });
    expect(panel.hasAttribute("aria-busy")).toBe(false);
    expect(reserved()).toEqual([]);
    expect(rows().map((row) => row.cells[3]!.textContent)).toEqual(diffRows(before, after).map((row) => row.content));
    const parts = screen.getAllByRole("table") as HTMLTableElement[];
    expect(parts.map((part) => part.rows.length)).toEqual([...Array(8).fill(ROWS_PER_PART), 1]);
    // The number columns of every part are as wide as the longest number of the diff: 400.
    expect(panel.style.getPropertyValue("--old-digits")).toBe("3");
    expect(panel.style.getPropertyValue("--new-digits")).toBe("3");
  });

  it("keeps a number column without numbers narrow", async () => {
    const { LineDiffView } = await import("./LineDiffView");
    const { container } = render(<LineDiffView original="" modified={"a\nb\n"} />);
    const panel = container.firstElementChild as HTMLElement;
    expect(panel.style.getPropertyValue("--old-digits")).toBe("0");
    expect(panel.style.getPropertyValue("--new-digits")).toBe("1");
  });
});
