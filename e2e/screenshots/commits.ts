// Screenshots of the commit history and the commit page in the real window against the stand-in
// server's demo data, in both themes: the machine page's History tab (timeline, table, a kind
// filter applied, the table in a narrow window), a drift commit before and after its
// acknowledgement, and the restore dialog.
//
//   make build JOBS=4
//   unshare -n sh -c 'ip link set lo up && scripts/with-session node_modules/.bin/tsx e2e/screenshots/commits.ts [out-dir] [--width=<pixels>]'
//
// Writes commits-<view>-<theme>.png into out-dir (default: e2e/.artifacts/screenshots/commits, ignored by git).
import { clickText, waitForMainText } from "../lib/commitPage";
import { signIn, waitForValue } from "../lib/demo";
import { pageOrigin } from "../lib/harness";
import { screenshotFolder, shootWindow, withDemoWindow } from "../lib/screenshots";
import type { Session } from "../lib/webdriver";

const outDir = screenshotFolder("commits");
const shoot = (session: Session, name: string) => shootWindow(session, outDir, name);

await withDemoWindow(async (demo, session) => {
  await signIn(session);
  const machines = await demo.client.catalog.listMachines.query();
  const byName = (name: string) => machines.find((m) => m.name === name)!;
  const driftOf = async (name: string) =>
    (await demo.client.commit.listByMachine.query({ machineId: byName(name).id, limit: 100, kind: "auto_backup_drift" })).items[0];
  const framing = byName("Framing Station FS-10");
  // One unacknowledged drift per theme: acknowledging uses it up.
  const drifts = { light: await driftOf("Spot Welder SW-12"), dark: await driftOf("Transfer Press TP-50") };

  for (const theme of ["light", "dark"] as const) {
    if (theme === "dark") await session.click('button[title="Switch to dark mode"]');

    await session.navigate(`${pageOrigin}/machines/${framing.id}`);
    await clickText(session, "History", "main");
    await waitForMainText(session, "Initial baseline from commissioning");
    await shoot(session, `commits-history-timeline-${theme}`);
    await clickText(session, "Table", "main");
    await shoot(session, `commits-history-table-${theme}`);
    // Below about 980 px the table no longer fits beside the sidebar: it scrolls sideways.
    const wide = await session.windowRect();
    await session.setWindowRect({ width: 900, height: wide.height });
    await shoot(session, `commits-history-table-narrow-${theme}`);
    await session.execute(`document.querySelector("main table").parentElement.scrollLeft = 1e6;`);
    await shoot(session, `commits-history-table-narrow-scrolled-${theme}`);
    await session.setWindowRect({ width: wide.width, height: wide.height });
    await clickText(session, "Timeline", "main");
    await clickText(session, "Baseline", "main");
    await waitForMainText(session, "Safety library baseline");
    await waitForValue(session, `return document.querySelectorAll("main li").length === 4 ? true : null;`, "the baseline list");
    await shoot(session, `commits-history-filtered-${theme}`);

    await session.navigate(`${pageOrigin}/commits/${drifts[theme].id}`);
    await waitForMainText(session, "Unacknowledged drift");
    await shoot(session, `commits-drift-${theme}`);
    await clickText(session, "Mark as Intentional");
    await session.type("main textarea", "Temporary bypass while the light curtain was replaced");
    await shoot(session, `commits-drift-form-${theme}`);
    await clickText(session, "Confirm Acknowledgement");
    await waitForMainText(session, "Drift acknowledged");
    await shoot(session, `commits-drift-acknowledged-${theme}`);

    await clickText(session, "Restore");
    await waitForValue(session, `return document.querySelectorAll("[role=dialog] option").length > 1 ? true : null;`, "the change requests");
    await session.click("[role=dialog] option:nth-child(2)");
    await shoot(session, `commits-restore-dialog-${theme}`);
    await clickText(session, "Cancel", "[role=dialog]");
  }
});
