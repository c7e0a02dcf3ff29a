// The commit page in the real window against the stand-in server's demo data: a drift commit is
// acknowledged with a reason and the machine's drift marker leaves the sidebar and the floor once
// they refetch; a commit is restored under a change request and the new commit's page becomes a
// new history entry.
import { execFileSync } from "node:child_process";
import { expect, it } from "vitest";
import { clickText, sidebarDriftMachines, waitForMainText } from "../lib/commitPage";
import { waitForValue } from "../lib/demo";
import { pageOrigin, type Launch } from "../lib/harness";
import { signedInDemo } from "../lib/signedIn";
import { choose } from "../lib/workspace";

const run = signedInDemo();

async function machineNamed(name: string) {
  const machine = (await run.demo.client.catalog.listMachines.query()).find((m) => m.name === name);
  if (!machine) throw new Error(`no demo machine ${name}`);
  return machine;
}

async function newestCommit(machineId: string, kind: string) {
  const { items } = await run.demo.client.commit.listByMachine.query({ machineId, limit: 100, kind: kind as "manual" });
  if (!items[0]) throw new Error(`no ${kind} commit`);
  return items[0];
}

/** Whether the floor's card of the machine still says it drifts. */
function floorCardDrifts(session: Launch["session"], machineId: string) {
  return session.execute<boolean | null>(
    `const card = document.querySelector("main a[href='/machines/${machineId}']");
     return card ? card.textContent.includes("Drift detected") : null;`,
  );
}

it('shows "Commit not found" for an id the server does not know', async () => {
  const { session } = run.app;
  await session.navigate(`${pageOrigin}/commits/no-such-commit`);
  await waitForMainText(session, "Commit not found");
});

it("acknowledges drift with a reason; the sidebar and the floor drop the marker after their refetch", { timeout: 120_000 }, async () => {
  const { session } = run.app;
  const welder = await machineNamed("Spot Welder SW-12");
  expect(welder.hasDrift).toBe(true);
  const drift = await newestCommit(welder.id, "auto_backup_drift");

  await session.navigate(`${pageOrigin}/commits/${drift.id}`);
  await waitForMainText(session, "Unacknowledged drift — program changed without a Change Request");
  expect(await session.title()).toBe(`Commit v${drift.versionNo} — quillBrace`);
  await waitForValue(session, `return document.querySelector("aside a[href^='/machines/']") ? true : null;`, "the sidebar tree");
  expect(await sidebarDriftMachines(session)).toContain("Spot Welder SW-12");

  await clickText(session, "Mark as Intentional");
  // The reason field takes the focus by itself.
  await waitForValue(session, `return document.activeElement?.tagName === "TEXTAREA" ? true : null;`, "the focused reason field");
  await session.type("main textarea", "  Sensor swap bypass, approved by the shift lead  ");
  await clickText(session, "Confirm Acknowledgement");
  await waitForMainText(session, "Drift acknowledged");
  await waitForMainText(session, "Sensor swap bypass, approved by the shift lead");
  expect(await session.execute<string>(`return document.querySelector("[data-sonner-toast]")?.textContent ?? ""`)).toContain(
    "Drift acknowledged",
  );
  const stored = await run.demo.client.commit.get.query({ id: drift.id });
  expect(stored.tags.map((t) => t.name)).toContain("reason: Sensor swap bypass, approved by the shift lead");

  // Through the page's own link, so the query cache stays: the floor polls the machine list and
  // the sidebar shares its entry.
  await clickText(session, "Factory Floor", "nav[aria-label=Breadcrumb]");
  await session.waitForUrl((url) => url === `${pageOrigin}/dashboard`);
  await waitForValue<boolean>(
    session,
    `const card = document.querySelector("main a[href='/machines/${welder.id}']");
     const side = [...document.querySelectorAll("aside a[href='/machines/${welder.id}'] span")].some((s) => s.textContent === "drift");
     return card && !card.textContent.includes("Drift detected") && !side ? true : null;`,
    "the drift marker to go",
    45_000,
  );
  expect(await sidebarDriftMachines(session)).not.toContain("Spot Welder SW-12");
  expect(await floorCardDrifts(session, welder.id)).toBe(false);
  // The other drifting machine keeps its marker.
  expect(await sidebarDriftMachines(session)).toContain("Transfer Press TP-50");
});

it("restores a commit under a change request; the new commit's page is a new history entry", async () => {
  const { session } = run.app;
  const framing = await machineNamed("Framing Station FS-10");
  const manual = await newestCommit(framing.id, "manual");
  const oldUrl = `${pageOrigin}/commits/${manual.id}`;
  await session.navigate(oldUrl);
  await waitForMainText(session, manual.message);

  await clickText(session, "Restore");
  await waitForValue(session, `return document.querySelectorAll("[role=dialog] select option").length > 1 ? true : null;`, "the change requests");
  const options = await session.execute<string[]>(`return [...document.querySelectorAll("[role=dialog] option")].map((o) => o.textContent);`);
  expect(options[0]).toBe("Select a CR...");
  expect(options).toContain("CR-2025-101 — Add light-curtain muting for pallet entry");
  expect(await session.execute<boolean>(`return [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === "Restore").disabled;`)).toBe(true);
  const crId = await session.execute<string>(
    `const select = document.querySelector("[role=dialog] select");
     const option = [...select.options].find((o) => o.textContent.startsWith("CR-2025-101"));
     return option.value;`,
  );
  // Choose as the user would (a click on the option), so the page sees the change.
  await session.click(`[role=dialog] option[value="${crId}"]`);
  expect(await session.execute<string>(`return document.querySelector("[role=dialog] select").value;`)).toBe(crId);
  await clickText(session, "Restore", "[role=dialog]");

  const newUrl = await session.waitForUrl((url) => url !== oldUrl && url.startsWith(`${pageOrigin}/commits/`));
  await waitForMainText(session, `Restore v${manual.versionNo}`);
  expect(await session.execute<number>(`return document.querySelectorAll("[role=dialog]").length;`)).toBe(0);
  const restored = await run.demo.client.commit.get.query({ id: newUrl.slice(`${pageOrigin}/commits/`.length) });
  expect(restored.kind).toBe("restore");
  expect(restored.crCommits.map((c) => c.changeRequest.id)).toEqual([crId]);

  await session.execute("history.back()");
  await session.waitForUrl((url) => url === oldUrl);
  await waitForMainText(session, manual.message);
});

/** Keys pressed on the application's window, as a user types them. */
function pressKeys(...keys: string[]) {
  execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "quillBrace", "windowfocus", "--sync", "key", "--delay", "30", ...keys], {
    timeout: 20_000,
  });
}

/** Where the keyboard focus is: inside the dialog, or else the focused element's text. */
function focusPlace(session: Launch["session"]) {
  return session.execute<string>(
    `const active = document.activeElement;
     return active?.closest("[role=dialog]") ? "dialog" : (active?.textContent ?? "").trim() || active?.tagName || "none";`,
  );
}

it("keeps the keyboard inside the restore dialog and restores the commit it was opened on", { timeout: 120_000 }, async () => {
  const { session } = run.app;
  const framing = await machineNamed("Framing Station FS-10");
  const { items } = await run.demo.client.commit.listByMachine.query({ machineId: framing.id, limit: 100 });
  const commit = await run.demo.client.commit.get.query({ id: items.find((c) => c.kind === "manual")!.id });
  const parent = commit.parentCommit!;
  const url = `${pageOrigin}/commits/${commit.id}`;
  await session.navigate(url);
  await waitForMainText(session, `Parent: v${parent.versionNo}`);
  await session.execute(`[...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Restore").id = "page-restore";`);

  await session.click("#page-restore");
  await waitForValue(session, `return document.querySelectorAll("[role=dialog] select option").length > 1 ? true : null;`, "the change requests");
  expect(await focusPlace(session)).toBe("dialog");
  // However far the user tabs, either way, the focus never leaves the dialog.
  for (const key of ["Tab", "shift+Tab"]) {
    for (let press = 0; press < 8; press++) {
      pressKeys(key);
      expect(await focusPlace(session)).toBe("dialog");
    }
  }
  pressKeys("Escape");
  expect(await session.execute<number>(`return document.querySelectorAll("[role=dialog]").length;`)).toBe(1);
  // The page behind, its parent link included, takes no click or key.
  expect(await session.execute<boolean>(`return Boolean(document.querySelector("main a[href='/commits/${parent.id}']").closest("[inert]"));`)).toBe(true);

  const crs = await run.demo.client.cr.listByMachine.query({ machineId: framing.id, activeOnly: true });
  await choose(session, 0, crs[0].id);
  await clickText(session, "Restore", "[role=dialog]");
  const newUrl = await session.waitForUrl((address) => address !== url && address.startsWith(`${pageOrigin}/commits/`));
  await waitForMainText(session, `Restore v${commit.versionNo}`);
  // The opener went with the old page: the focus is on the new commit's heading, not the body.
  expect(await session.execute<string>(`return document.activeElement?.closest("main h1")?.textContent ?? document.activeElement?.tagName;`)).toBe(
    `Restore v${commit.versionNo}`,
  );
  const restored = await run.demo.client.commit.get.query({ id: newUrl.slice(`${pageOrigin}/commits/`.length) });
  expect(restored.kind).toBe("restore");
  expect(restored.message).toBe(`Restore v${commit.versionNo}`);

  // Back on the restored commit: closing gives the focus back to the page's Restore button.
  await session.execute("history.back()");
  await session.waitForUrl((address) => address === url);
  await waitForMainText(session, `Parent: v${parent.versionNo}`);
  await session.execute(`[...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Restore").id = "page-restore";`);
  await session.click("#page-restore");
  await waitForValue(session, `return document.querySelector("[role=dialog]") ? true : null;`, "the dialog");
  await clickText(session, "Cancel", "[role=dialog]");
  expect(await session.execute<string>(`return document.activeElement?.id ?? "";`)).toBe("page-restore");

  // Moving to another commit while the dialog is open closes it.
  await session.click("#page-restore");
  await waitForValue(session, `return document.querySelector("[role=dialog]") ? true : null;`, "the dialog");
  await session.execute("history.forward()");
  await session.waitForUrl((address) => address === newUrl);
  await waitForMainText(session, `Restore v${commit.versionNo}`);
  expect(await session.execute<number>(`return document.querySelectorAll("[role=dialog]").length;`)).toBe(0);
  expect(await session.execute<number>(`return document.querySelectorAll("[inert]").length;`)).toBe(0);
});
