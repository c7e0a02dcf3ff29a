// The machine page's History tab in the real window against the stand-in server's demo data: the
// timeline and the table show the server's list in its order, and each kind filter asks the
// server with its own query input.
import { expect, it } from "vitest";
import { clickText, waitForMainText } from "../lib/commitPage";
import { waitForValue } from "../lib/demo";
import { pageOrigin } from "../lib/harness";
import { signedInDemo } from "../lib/signedIn";

const requests: string[] = [];
const run = signedInDemo({ onRequest: (method, url) => requests.push(`${method} ${url}`) });

/** The decoded inputs of every `commit.listByMachine` call the window sent. */
function historyInputs(): unknown[] {
  return requests.flatMap((line) => {
    const url = new URL(line.slice(line.indexOf(" ") + 1), "http://localhost");
    const names = url.pathname.replace("/api/trpc/", "").split(",");
    const inputs = JSON.parse(url.searchParams.get("input") ?? "{}") as Record<string, { json: unknown }>;
    return names.flatMap((name, i) => (name === "commit.listByMachine" ? [inputs[String(i)].json] : []));
  });
}

const timelineLinks = `return [...document.querySelectorAll("main ol li > a")].map((a) => a.getAttribute("href"));`;
const tableLinks = `return [...document.querySelectorAll("main tbody tr td:first-child a")].map((a) => a.getAttribute("href"));`;

it("shows the history as a timeline and a table, and filters by kind on the server", async () => {
  const { session } = run.app;
  const machine = (await run.demo.client.catalog.listMachines.query()).find((m) => m.name === "Framing Station FS-10")!;
  const { items } = await run.demo.client.commit.listByMachine.query({ machineId: machine.id, limit: 100 });
  const drifts = await run.demo.client.commit.listByMachine.query({ machineId: machine.id, limit: 100, kind: "auto_backup_drift" });
  const expected = items.map((c) => `/commits/${c.id}`);
  // From here on only the window asks the server.
  requests.length = 0;

  await session.navigate(`${pageOrigin}/machines/${machine.id}`);
  await clickText(session, "History");
  const timeline = await waitForValue<string[]>(
    session,
    `const links = (() => { ${timelineLinks} })(); return links.length ? links : null;`,
    "the timeline",
  );
  expect(timeline).toEqual(expected);
  const first = await session.execute<string>(`return document.querySelector("main ol li").textContent;`);
  expect(first).toContain(`v${items[0].versionNo}`);
  expect(first).toContain(items[0].message);

  await clickText(session, "Table");
  expect(await session.execute<string[]>(tableLinks)).toEqual(expected);
  expect(await session.execute<string[]>(`return [...document.querySelectorAll("main thead th")].map((th) => th.textContent);`)).toEqual([
    "Ver", "Message", "Component", "Author", "Kind", "Date",
  ]);

  await clickText(session, "Drift");
  await waitForValue(
    session,
    `const links = (() => { ${tableLinks} })(); return links.length === ${drifts.items.length} ? links : null;`,
    "the drift list",
  );
  expect(await session.execute<string[]>(tableLinks)).toEqual(drifts.items.map((c) => `/commits/${c.id}`));
  await waitForMainText(session, "Drift Detected");

  // The first list was asked without a kind; the filter asked again with its own input.
  expect(historyInputs()).toEqual([
    { machineId: machine.id, limit: 100 },
    { machineId: machine.id, limit: 100, kind: "auto_backup_drift" },
  ]);

  // Back to all types: the cached list, no new request.
  await clickText(session, "All Types");
  await waitForValue(session, `const links = (() => { ${tableLinks} })(); return links.length === ${items.length} ? true : null;`, "the whole list");
  expect(historyInputs()).toHaveLength(2);

  await clickText(session, `v${items[0].versionNo}`);
  await session.waitForUrl((url) => url === `${pageOrigin}${expected[0]}`);
});

it("scrolls the table sideways in a narrow window, every column within reach", async () => {
  const { session } = run.app;
  const machine = (await run.demo.client.catalog.listMachines.query()).find((m) => m.name === "Framing Station FS-10")!;
  await session.navigate(`${pageOrigin}/machines/${machine.id}`);
  await clickText(session, "History");
  await waitForMainText(session, "Timeline");
  await clickText(session, "Table");
  await waitForValue(session, `const links = (() => { ${tableLinks} })(); return links.length ? true : null;`, "the table");
  const wide = await session.windowRect();
  try {
    await session.setWindowRect({ width: 900, height: wide.height });
    await waitForValue(session, `return window.innerWidth <= 900 ? true : null;`, "the narrow window");
    const reach = await session.execute<{ scrolls: boolean; dateInside: boolean; rowHeights: number[] }>(
      // A box that clips can be scrolled by a script too, but not by the user.
      `const box = document.querySelector("main table").parentElement;
       const userScrolls = ["auto", "scroll"].includes(getComputedStyle(box).overflowX);
       box.scrollLeft = box.scrollWidth;
       const date = [...box.querySelectorAll("th")].pop().getBoundingClientRect();
       const frame = box.getBoundingClientRect();
       return {
         scrolls: userScrolls && box.scrollWidth > box.clientWidth,
         dateInside: date.right <= frame.right + 0.5 && date.left >= frame.left,
         rowHeights: [...box.querySelectorAll("tbody tr")].map((tr) => Math.round(tr.getBoundingClientRect().height)),
       };`,
    );
    expect(reach.scrolls).toBe(true);
    expect(reach.dateInside).toBe(true);
    // One line a row: nothing wraps into a taller row.
    expect(new Set(reach.rowHeights).size).toBe(1);
  } finally {
    await session.setWindowRect({ width: wide.width, height: wide.height });
  }
});
