// Screenshots of the machine workspace in the real window, in both themes, to look at by eye:
// the components table, a lock held by another user, the row and toast after a download, and
// the check-in dialog with a reviewer chosen and without open change requests.
//
// Build first (`make build JOBS=4`), then run it in a private network namespace, since it
// serves the stand-in server on port 3000:
//   unshare -n sh -c 'ip link set lo up && scripts/with-session node_modules/.bin/tsx e2e/screenshots/machine.ts [out-dir] [--width=<pixels>]'
// Writes <theme>-<view>.png into out-dir (default: e2e/.artifacts/screenshots/machine, ignored by git).
import { pageOrigin } from "../lib/harness";
import { screenshotFolder, shootWindow, withDemoWindow } from "../lib/screenshots";
import {
  choose,
  clickInRow,
  clickText,
  componentOf,
  eventually,
  machineIdOf,
  rowCells,
  waitForText,
} from "../lib/workspace";
import { signIn } from "../lib/demo";

const out = screenshotFolder("machine");

await withDemoWindow(async ({ client }, session) => {
  const shoot = (name: string) => shootWindow(session, out, name, 400);
  await session.waitForUrl((url) => url === `${pageOrigin}/login`);
  for (const theme of ["light", "dark"]) {
    await session.execute("localStorage.setItem('qb-theme', arguments[0]);", [theme]);
    await session.refresh();
    await waitForText(session, "Sign In");
    await session.click("button[aria-expanded]");
    await shoot(`${theme}-sign-in`);
  }
  await session.execute("localStorage.removeItem('qb-theme');");
  await session.refresh();
  await signIn(session);

  const framing = await machineIdOf(client, "FS-10");
  const testBench = await machineIdOf(client, "TB-42");
  const palletizer = await machineIdOf(client, "PZ-54");
  // The operator holds the locks of two main programs, as a check-out from the page would leave them.
  for (const machineId of [framing, palletizer]) {
    const main = await componentOf(client, machineId, "Main Program");
    await client.component.checkout.mutate({ componentId: main.id });
  }
  const crs = await client.cr.listByMachine.query({ machineId: framing, activeOnly: true });
  const reviewer = (await client.catalog.listReviewers.query({})).find((r) => r.displayName === "Ravi Reviewer")!;

  async function open(machineId: string) {
    await session.navigate(`${pageOrigin}/machines/${machineId}`);
    await eventually(() => rowCells(session, "Main Program"), "the components table");
  }

  for (const theme of ["light", "dark"]) {
    await session.execute("localStorage.setItem('qb-theme', arguments[0]);", [theme]);

    await open(framing);
    await shoot(`${theme}-components`);
    await session.execute(`const box = document.querySelector("main table").parentElement; box.scrollLeft = box.scrollWidth;`);
    await shoot(`${theme}-components-scrolled`);

    await open(testBench);
    await shoot(`${theme}-locked-by-other`);

    await open(framing);
    await clickInRow(session, "Main Program", "Download bundle");
    await waitForText(session, "Files downloaded");
    await shoot(`${theme}-after-download`);

    await clickInRow(session, "Main Program", "Check In");
    await waitForText(session, "program.st");
    await choose(session, 0, crs[0].id);
    await choose(session, 1, reviewer.id);
    await session.execute(`document.querySelector("[role=dialog] textarea").focus();`);
    if (theme === "light") await session.type("[role=dialog] textarea", "Longer start delay after the conveyor retrofit");
    await shoot(`${theme}-dialog-reviewer`);
    await clickText(session, "[role=dialog] button", "Cancel");

    await open(palletizer);
    await clickInRow(session, "Main Program", "Check In");
    await waitForText(session, "No open change requests for this machine.");
    await shoot(`${theme}-dialog-no-change-requests`);
  }
  console.log(`screenshots in ${out}`);
});
