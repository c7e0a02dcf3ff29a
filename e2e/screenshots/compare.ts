// Screenshots of the compare page in the real window against the stand-in server's demo data, in
// both themes: the file list collapsed, a drift's program expanded (findings and diff), an added
// file, and a JSON file changed only in layout.
//
//   make build JOBS=4
//   unshare -n sh -c 'ip link set lo up && scripts/with-session node_modules/.bin/tsx e2e/screenshots/compare.ts [out-dir] [--width=<pixels>]'
//
// Writes compare-<view>-<theme>.png into out-dir (default: e2e/.artifacts/screenshots/compare, ignored by git).
import { expandFile, fileList } from "../lib/comparePage";
import { compareUrl, demoCommit, signIn } from "../lib/demo";
import { screenshotFolder, shootWindow, withDemoWindow } from "../lib/screenshots";
import type { Session } from "../lib/webdriver";

const outDir = screenshotFolder("compare");
const shoot = (session: Session, name: string) => shootWindow(session, outDir, name);

/** Brings a file's row to the top of the scrolling main area. */
async function scrollTo(session: Session, path: string) {
  await session.execute(
    `const b = [...document.querySelectorAll("main button[aria-expanded]")].find((x) => x.querySelector(".font-mono")?.textContent === arguments[0]);
     b.scrollIntoView({ block: "start" });`,
    [path],
  );
}

await withDemoWindow(async (demo, session) => {
  await signIn(session);
  const drift = await demoCommit(demo.client, "Transfer Press TP-50", "Main Program", "auto_backup_drift");
  const reformat = await demoCommit(demo.client, "Framing Station FS-10", "HMI Screens", "manual");

  for (const theme of ["light", "dark"]) {
    if (theme === "dark") await session.click('button[title="Switch to dark mode"]');
    await session.navigate(compareUrl(reformat));
    await fileList(session);
    await shoot(session, `compare-collapsed-${theme}`);
    await expandFile(session, "screens/cycle_time.json");
    await shoot(session, `compare-added-${theme}`);
    await expandFile(session, "screens/main.json");
    await scrollTo(session, "screens/main.json");
    await shoot(session, `compare-identical-json-${theme}`);

    await session.navigate(compareUrl(drift));
    await fileList(session);
    await expandFile(session, "program.st");
    await shoot(session, `compare-expanded-${theme}`);
    await scrollTo(session, "program.st");
    await session.execute(`document.querySelector("table").scrollIntoView({ block: "center" });`);
    await shoot(session, `compare-expanded-diff-${theme}`);
  }
});
