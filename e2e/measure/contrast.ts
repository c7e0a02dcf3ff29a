// Measures, in the real window, the contrast of every text of every page and dialog against the
// colour actually painted behind it, in both themes, against the stand-in server's demo data.
//
//   make build JOBS=4
//   unshare -n sh -c 'ip link set lo up && scripts/with-session node_modules/.bin/tsx e2e/measure/contrast.ts [out-dir]'
//
// Prints every text below 4.5:1 grouped by colour pair (large text and disabled controls flagged),
// writes every figure to out-dir/contrast.json (default: e2e/.artifacts/measure/contrast), and ends
// with status 1 when any text but a disabled control's is below 3:1.
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { DEFAULT_REVIEWER_EMAIL } from "../../server/src/settings";
import { clickText as clickInPage, waitForMainText } from "../lib/commitPage";
import { expandFile, fileList } from "../lib/comparePage";
import { measureTextsIn, type TextContrast } from "../lib/contrast";
import { clientOf, compareUrl, demoCommit, signIn, startDemoServer, waitForValue } from "../lib/demo";
import { chooseInNativeDialog, clickButton, waitForText as waitForMain } from "../lib/floor";
import { launch, pageOrigin, removeHome, repoRoot } from "../lib/harness";
import { choose, clickInRow, clickText, componentOf, machineIdOf, rowCells, eventually, waitForText } from "../lib/workspace";

const outDir = resolve(process.argv[2] ?? join(repoRoot, "e2e/.artifacts/measure/contrast"));
mkdirSync(outDir, { recursive: true });

interface Measured extends TextContrast {
  view: string;
  theme: "light" | "dark";
}
const measured: Measured[] = [];

const demo = await startDemoServer({ uploadLimitBytes: 100 * 1024 }, { withDemoData: false });
const app = await launch();
const { session } = app;

async function measure(view: string) {
  for (const theme of ["light", "dark"] as const) {
    for (const text of await measureTextsIn(session, theme)) measured.push({ ...text, view, theme });
  }
  const light = await session.execute<boolean>(`return localStorage.getItem("qb-theme") !== "dark";`);
  await session.execute(`document.documentElement.classList.toggle("dark", !arguments[0]);`, [light]);
  console.log(`measured ${view}`);
}

function folderOf(files: Record<string, string | Buffer>): string {
  const root = join(mkdtempSync(join(tmpdir(), "qb-contrast-")), "Line 4 Press");
  for (const [name, bytes] of Object.entries(files)) {
    mkdirSync(join(root, name, ".."), { recursive: true });
    writeFileSync(join(root, name), bytes);
  }
  return root;
}

try {
  // Sign-in page, its server field open, then with a refused password.
  await session.waitForUrl((url) => url === `${pageOrigin}/login`);
  await session.click("button[aria-expanded]");
  await measure("sign-in");
  await session.type("#signin-email", "operator@quillbrace.example");
  await session.type("#signin-password", "wrong");
  await session.type("input[aria-label=Server]", "\uE003".repeat(60) + "http://localhost:3000");
  await session.click("button[type=submit]");
  await waitForValue(session, `return document.querySelector("[role=alert]") ? true : null;`, "the sign-in failure");
  await measure("sign-in-refused");
  await session.refresh();
  await signIn(session);

  await waitForMain(session, (text) => text.includes("No machines yet"));
  await measure("floor-empty");

  // The import dialog's steps: a refused upload first, since only the empty floor offers the dialog.
  const pick = async (folder: string, shown: string) => {
    await session.click("#import-folder");
    chooseInNativeDialog("Select Project Folder", folder);
    await waitForMain(session, (text) => text.includes(shown), "[role=dialog]");
  };
  await clickButton(session, "Import Project Folder");
  await waitForMain(session, (text) => text.includes("Choose folder..."), "[role=dialog]");
  await measure("import-choose");
  await pick(folderOf({ "firmware.bin": Buffer.alloc(300 * 1024, 7) }), "Line 4 Press — 1 files");
  await clickButton(session, "Import 1 files");
  await waitForMain(session, (text) => text.includes("Try again"), "[role=dialog]", 30_000);
  await measure("import-failed");
  await session.click("[role=dialog] button[aria-label=Close]");
  await clickButton(session, "Import Project Folder");
  // No single subfolder: the chooser would complete the typed path into it.
  await pick(folderOf({ "main.st": "PROGRAM Main END_PROGRAM", "screen.xml": "<s/>" }), "Line 4 Press — 2 files");
  await measure("import-select");
  await clickButton(session, "Import 2 files");
  await waitForMain(session, (text) => text.includes("Import complete"), "[role=dialog]", 30_000);
  await measure("import-done");
  await clickButton(session, "Done");

  await demo.client.catalog.importDemoData.mutate();
  await session.navigate(`${pageOrigin}/dashboard`);
  await waitForMain(session, (text) => text.includes("with unacknowledged drift"));
  await measure("floor-demo");

  // The machine page: locks of the user and of another, a download, a refused check-out.
  const { client } = demo;
  const framing = await machineIdOf(client, "FS-10");
  const main = await componentOf(client, framing, "Main Program");
  await client.component.checkout.mutate({ componentId: main.id });
  const openMachine = async (machineId: string) => {
    await session.navigate(`${pageOrigin}/machines/${machineId}`);
    await eventually(() => rowCells(session, "Main Program"), "the components table");
  };
  await openMachine(await machineIdOf(client, "TB-42"));
  await measure("machine-locked-by-other");
  await openMachine(framing);
  await clickInRow(session, "Main Program", "Download bundle");
  await waitForText(session, "Files downloaded");
  await measure("machine-after-download");
  const other = (await client.component.list.query()).find((c) => c.device.machine.id === framing && !c.lockUser)!;
  await (await clientOf(demo.server, DEFAULT_REVIEWER_EMAIL)).component.checkout.mutate({ componentId: other.id });
  await clickInRow(session, other.name, "Check Out");
  await waitForValue(session, `return document.querySelector("main [role=alert]") ? true : null;`, "the check-out failure");
  await measure("machine-checkout-refused");

  await clickInPage(session, "History");
  await waitForMainText(session, "Initial baseline from commissioning");
  await measure("history-timeline");
  await clickInPage(session, "HMI Screens");
  await measure("history-component-chosen");
  await clickInPage(session, "Table");
  await measure("history-table");
  await session.execute(`document.querySelector("[role=tab]").click();`);

  await clickInRow(session, "Main Program", "Check In");
  await waitForText(session, "program.st");
  const crs = await client.cr.listByMachine.query({ machineId: framing, activeOnly: true });
  const reviewer = (await client.catalog.listReviewers.query({})).find((r) => r.displayName === "Ravi Reviewer")!;
  await choose(session, 0, crs[0].id);
  await choose(session, 1, reviewer.id);
  await session.type("[role=dialog] textarea", "Longer start delay");
  await measure("check-in");
  await clickText(session, "[role=dialog] button", "Cancel");
  const palletizer = await machineIdOf(client, "PZ-54");
  await client.component.checkout.mutate({ componentId: (await componentOf(client, palletizer, "Main Program")).id });
  await openMachine(palletizer);
  await clickInRow(session, "Main Program", "Check In");
  await waitForText(session, "No open change requests for this machine.");
  await measure("check-in-no-change-requests");
  await clickText(session, "[role=dialog] button", "Cancel");

  // The commit page: drift, its acknowledgement, a commit with its links, the restore dialog.
  const machines = await client.catalog.listMachines.query();
  const welder = machines.find((m) => m.code === "SW-12")!;
  const drift = (await client.commit.listByMachine.query({ machineId: welder.id, limit: 100, kind: "auto_backup_drift" })).items[0];
  await session.navigate(`${pageOrigin}/commits/${drift.id}`);
  await waitForMainText(session, "Unacknowledged drift");
  await measure("commit-drift");
  await clickInPage(session, "Mark as Intentional");
  await session.type("main textarea", "Light curtain replaced");
  await measure("commit-drift-form");
  await clickInPage(session, "Confirm Acknowledgement");
  await waitForMainText(session, "Drift acknowledged");
  await measure("commit-acknowledged");
  const { items } = await client.commit.listByMachine.query({ machineId: framing, limit: 100 });
  const linked = items.find((c) => c.kind !== "auto_backup_drift" && c.versionNo > 1) ?? items[0];
  await session.navigate(`${pageOrigin}/commits/${linked.id}`);
  await waitForMainText(session, "Commit Info");
  await measure("commit");
  await clickInPage(session, "Restore");
  await waitForValue(session, `return document.querySelectorAll("[role=dialog] option").length > 1 ? true : null;`, "the change requests");
  await measure("restore");
  await clickInPage(session, "Cancel", "[role=dialog]");

  // The compare page: counters, an added file, dangerous findings and the line diff.
  const reformat = await demoCommit(client, "Framing Station FS-10", "HMI Screens", "manual");
  await session.navigate(compareUrl(reformat));
  await fileList(session);
  await measure("compare");
  await expandFile(session, "screens/cycle_time.json");
  await measure("compare-added");
  await session.navigate(compareUrl(await demoCommit(client, "Transfer Press TP-50", "Main Program", "auto_backup_drift")));
  await fileList(session);
  await expandFile(session, "program.st");
  await measure("compare-dangerous");

  // What the pages say when there is nothing to show.
  for (const [view, path, text] of [
    ["machine-not-found", "/machines/none", "Machine not found"],
    ["commit-not-found", "/commits/none", "Commit not found"],
    ["compare-without-target", "/commits/none/compare", "Missing comparison target"],
  ]) {
    await session.navigate(`${pageOrigin}${path}`);
    await waitForMainText(session, text, 15_000);
    await measure(view);
  }
} finally {
  await app.stop();
  removeHome(app.home);
  await demo.server.close();
}

writeFileSync(join(outDir, "contrast.json"), JSON.stringify(measured, null, 2));

// One line per colour pair and element style below 4.5:1, with where it was seen.
const low = measured.filter((m) => m.ratio < 4.5);
const groups = new Map<string, Measured[]>();
for (const m of low) {
  const key = `${m.theme} ${m.color} ${m.background} ${m.classes}`;
  groups.set(key, [...(groups.get(key) ?? []), m]);
}
const lines = [...groups.values()]
  .sort((a, b) => a[0].ratio - b[0].ratio)
  .map((group) => {
    const m = group[0];
    const views = [...new Set(group.map((g) => g.view))].join(", ");
    const flags = [m.large ? "large" : "", m.disabled ? "disabled" : "", m.unsure ? `unsure: ${m.unsure}` : ""].filter(Boolean).join("; ");
    return `${m.ratio.toFixed(2).padStart(5)}  ${m.theme.padEnd(5)} ${m.color} on ${m.background}  "${m.text}"  [${m.classes}] (${views})${flags ? ` {${flags}}` : ""}`;
  });
console.log(lines.join("\n") || "every text reads at 4.5:1 or more");
console.log(`${measured.length} texts measured; figures in ${join(outDir, "contrast.json")}`);
const unreadable = measured.filter((m) => m.ratio < 3 && !m.disabled);
if (unreadable.length > 0) {
  console.log(`${unreadable.length} texts below 3:1`);
  process.exitCode = 1;
}
