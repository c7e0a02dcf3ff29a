// The machine workspace in the real shell against the stand-in server: check-out, the working
// folder on disk, check-in with its files, locks of other users, drafts across a restart, and
// opening the working folder with the desktop's handler for folders.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningServer } from "../../server/src/server";
import type { Client } from "../../server/test/helpers";
import { launch, pageOrigin, removeHome, type Launch } from "../lib/harness";
import {
  choose,
  clickInRow,
  clickText,
  componentOf,
  eventually,
  homeWithFolderRecorder,
  machineIdOf,
  rowCells,
  waitForText,
} from "../lib/workspace";
import { measureTextsIn, unreadable } from "../lib/contrast";
import { signIn, startDemoServer } from "../lib/demo";

let server: RunningServer;
let client: Client;
let app: Launch | undefined;
let home: string;
let record: string;

beforeAll(async () => {
  ({ server, client } = await startDemoServer());
  ({ home, record } = homeWithFolderRecorder());
  app = await launch({ home });
  await signIn(app.session);
});
afterAll(async () => {
  await app?.stop();
  removeHome(home);
  await server?.close();
});

async function openMachine(code: string): Promise<string> {
  const id = await machineIdOf(client, code);
  await app!.session.navigate(`${pageOrigin}/machines/${id}`);
  await eventually(() => rowCells(app!.session, "Main Program"), `the components of ${code}`);
  return id;
}

describe("machine workspace", () => {
  it("checks out, downloads, edits and checks in a component with a change request and a reviewer", async () => {
    const { session, dataDir } = app!;
    const machineId = await openMachine("FS-10");
    expect(await session.title()).toBe("Framing Station FS-10 — quillBrace");
    const before = await componentOf(client, machineId, "Main Program");
    const version = Number(before.headCommit!.versionNo);
    expect((await rowCells(session, "Main Program"))!.slice(2, 4)).toEqual([`v${version}`, "Available"]);

    await clickInRow(session, "Main Program", "Check Out");
    await waitForText(session, "Lock acquired — you can now edit files locally");
    await eventually(async () => (await rowCells(session, "Main Program"))?.[3] === "You", "the lock to be mine");

    await clickInRow(session, "Main Program", "Download bundle");
    const folder = join(dataDir, "working", `Main_Program-${before.id}`);
    await waitForText(session, join(folder, "program.st"));
    expect(readFileSync(join(folder, "program.st"), "utf8")).toBe(
      `// Main Program — version ${version}\n// Downloaded for offline editing\nPROGRAM Main\n  // PLC program placeholder\nEND_PROGRAM\n`,
    );

    // The user edits the program and adds a library in a subfolder.
    writeFileSync(join(folder, "program.st"), "PROGRAM Main\n  Motor := TRUE;\nEND_PROGRAM\n");
    mkdirSync(join(folder, "lib"));
    writeFileSync(join(folder, "lib", "util.st"), "FUNCTION Util\nEND_FUNCTION\n");

    await clickInRow(session, "Main Program", "Check In");
    await waitForText(session, "lib/util.st");
    const crs = await client.cr.listByMachine.query({ machineId, activeOnly: true });
    const reviewers = await client.catalog.listReviewers.query({});
    const reviewer = reviewers.find((r) => r.displayName === "Ravi Reviewer")!;
    await choose(session, 0, crs[0].id);
    await choose(session, 1, reviewer.id);
    await waitForText(session, "This commit will require peer review");
    await session.type("[role=dialog] textarea", "  Run the motor at start  ");
    await clickText(session, "[role=dialog] button", "Submit Check-in");
    await waitForText(session, `Version ${version + 1} committed (2 files uploaded)`);

    await eventually(async () => {
      const cells = await rowCells(session, "Main Program");
      return cells?.[2] === `v${version + 1}` && cells[3] === "Available";
    }, "the new version and the released lock");

    const { items } = await client.commit.listByMachine.query({ machineId, limit: 1 });
    expect(items[0]).toMatchObject({ message: "Run the motor at start", kind: "manual", reviewer: { displayName: "Ravi Reviewer" } });
    const commit = await client.commit.get.query({ id: items[0].id });
    expect(commit.files.map((f) => f.path).sort()).toEqual(["lib/util.st", "program.st"]);
    expect(commit.crCommits.map((c) => c.changeRequest.id)).toEqual([crs[0].id]);
    // The working folder stays after the check-in.
    expect(existsSync(join(folder, "lib", "util.st"))).toBe(true);
  });

  it("keeps Submit disabled while a restored draft waits for a slow working folder, then sends every file", { timeout: 120_000 }, async () => {
    const { session, dataDir } = app!;
    const machineId = await openMachine("FS-10");
    const main = await componentOf(client, machineId, "Robot Paths");
    const version = Number(main.headCommit!.versionNo);
    await clickInRow(session, "Robot Paths", "Check Out");
    await eventually(async () => (await rowCells(session, "Robot Paths"))?.[3] === "You", "the lock to be mine");

    // A draft with everything a check-in needs, kept by closing the dialog.
    const crs = await client.cr.listByMachine.query({ machineId, activeOnly: true });
    await clickInRow(session, "Robot Paths", "Check In");
    await choose(session, 0, crs[0].id);
    await session.type("[role=dialog] textarea", "Retuned gripper timing");
    await clickText(session, "[role=dialog] button", "Cancel");

    const folder = join(dataDir, "working", `Robot_Paths-${main.id}`);
    mkdirSync(join(folder, "recipes"), { recursive: true });
    writeFileSync(join(folder, "program.st"), "PROGRAM Main\nEND_PROGRAM\n");
    for (let i = 0; i < 1500; i++) writeFileSync(join(folder, "recipes", `r${i}.csv`), `step;${i}\n`);

    // Watched from inside the page, every few milliseconds, from the click on.
    await session.execute(`window.__submitWhileReading = 0; window.__sawReading = 0;
      window.__watch = setInterval(() => {
        const dialog = document.querySelector("[role=dialog]");
        if (!dialog || !dialog.textContent.includes("Reading working directory...")) return;
        window.__sawReading += 1;
        const submit = [...dialog.querySelectorAll("button")].find((b) => b.textContent.includes("Submit Check-in"));
        if (submit && !submit.disabled) window.__submitWhileReading += 1;
      }, 5);`);
    await clickInRow(session, "Robot Paths", "Check In");
    await waitForText(session, "recipes/r1499.csv", 60_000);
    const watched = await session.execute<[number, number]>("clearInterval(window.__watch); return [window.__sawReading, window.__submitWhileReading];");
    expect(watched[0]).toBeGreaterThan(0);
    expect(watched[1]).toBe(0);
    expect(await session.execute<string>(`return document.querySelector("[role=dialog] textarea").value;`)).toBe("Retuned gripper timing");

    await clickText(session, "[role=dialog] button", "Submit Check-in");
    await waitForText(session, `Version ${version + 1} committed (1501 files uploaded)`, 30_000);
    const { items } = await client.commit.listByMachine.query({ machineId, limit: 1 });
    const commit = await client.commit.get.query({ id: items[0].id });
    expect(commit.files).toHaveLength(1501);
  });

  it("shows another user's lock by name with a disabled check-out, every text readable in both themes", async () => {
    const { session } = app!;
    await openMachine("TB-42");
    expect((await rowCells(session, "Main Program"))![3]).toBe("Ravi Reviewer");
    await expect(clickInRow(session, "Main Program", "Check Out")).rejects.toThrow(/no enabled button/);
    try {
      for (const theme of ["light", "dark"] as const) {
        const texts = await measureTextsIn(session, theme);
        expect(texts.some((t) => t.text === "Ravi Reviewer"), theme).toBe(true);
        expect(unreadable(texts), theme).toEqual([]);
      }
    } finally {
      await session.execute(`document.documentElement.classList.remove("dark");`);
    }
  });

  it("scrolls the components table sideways in a narrow window, every control reachable on one line", async () => {
    const { session } = app!;
    const wide = await session.windowRect();
    await session.setWindowRect({ width: 760, height: wide.height });
    try {
      // A download adds the "Open in Finder" button to its row.
      await openMachine("FS-10");
      await clickInRow(session, "Main Program", "Download bundle");
      await waitForText(session, "Files downloaded");
      const layout = await session.execute<{ overflows: boolean; unreachable: string[]; wrapped: string[] }>(
        `const box = document.querySelector("main table").parentElement;
         const overflows = box.scrollWidth > box.clientWidth;
         box.scrollLeft = box.scrollWidth;
         const inside = (el) => {
           const r = el.getBoundingClientRect(), b = box.getBoundingClientRect();
           const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
           return r.left >= b.left && r.right <= b.right && r.width > 0 && Boolean(hit) && el.contains(hit);
         };
         // A text broken over lines has boxes at more than one height.
         const wraps = (el) => {
           const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
           for (let text = walker.nextNode(); text; text = walker.nextNode()) {
             const range = document.createRange();
             range.selectNodeContents(text);
             if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) return true;
           }
           return false;
         };
         const controls = [...box.querySelectorAll("thead th:last-child, tbody td:last-child button")];
         const name = (el) => el.textContent.trim() || el.title;
         return {
           overflows,
           unreachable: controls.filter((el) => !inside(el)).map(name),
           wrapped: [...box.querySelectorAll("th, td")].filter(wraps).map(name),
         };`,
      );
      expect(layout.overflows).toBe(true);
      expect(layout.unreachable).toEqual([]);
      expect(layout.wrapped).toEqual([]);
    } finally {
      await session.setWindowRect({ width: wide.width, height: wide.height });
    }
  });

  it("opens the working folder with the desktop's handler for folders", async () => {
    const { session, dataDir } = app!;
    const machineId = await openMachine("FS-10");
    const main = await componentOf(client, machineId, "Main Program");
    await clickInRow(session, "Main Program", "Download bundle");
    await waitForText(session, "Files downloaded");
    await clickInRow(session, "Main Program", "Open in Finder");
    const opened = await eventually(() => Promise.resolve(existsSync(record) && readFileSync(record, "utf8")), "the folder handler");
    expect(opened).toBe(`${join(dataDir, "working", `Main_Program-${main.id}`)}\n`);
  });

  it("keeps a draft closed at once across a restart of the application", async () => {
    const machineId = await openMachine("SW-12");
    const main = await componentOf(client, machineId, "Main Program");
    await clickInRow(app!.session, "Main Program", "Check Out");
    await eventually(async () => (await rowCells(app!.session, "Main Program"))?.[3] === "You", "the lock to be mine");
    await clickInRow(app!.session, "Main Program", "Check In");
    await app!.session.type("[role=dialog] textarea", "Half-written message");
    // Cancel at once: the pending autosave is saved on closing.
    await clickText(app!.session, "[role=dialog] button", "Cancel");
    const draftsFile = join(app!.dataDir, "drafts.json");
    await eventually(() => Promise.resolve(existsSync(draftsFile) && readFileSync(draftsFile, "utf8").includes("Half-written")), "the draft on disk");
    expect(JSON.parse(readFileSync(draftsFile, "utf8"))).toEqual({
      [main.id]: { message: "Half-written message", crId: "", reviewerId: "" },
    });

    await app!.stop();
    app = await launch({ home });
    await app.session.waitForUrl((url) => url === `${pageOrigin}/dashboard`);
    await openMachine("SW-12");
    await clickInRow(app.session, "Main Program", "Check In");
    const restored = await eventually(
      () => app!.session.execute<string>(`return document.querySelector("[role=dialog] textarea")?.value ?? "";`),
      "the restored draft",
    );
    expect(restored).toBe("Half-written message");
  });
});
