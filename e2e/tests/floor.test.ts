// The factory floor in the real shell against the stand-in server on the development port: the
// empty state, the demo pull that fills the floor and the sidebar, and a card opening its machine.
import { expect, it } from "vitest";
import { clickButton, waitForText } from "../lib/floor";
import { signIn } from "../lib/demo";
import { pageOrigin } from "../lib/harness";
import { perTest } from "../lib/perTest";

const run = perTest();

it("shows the empty state, pulls the demo data into the floor and the sidebar, and opens a card's machine", async () => {
  await run.server({ dataDir: run.folder("qb-floor-") });
  const app = await run.launch();
  await signIn(app.session);
  const { session } = app;

  const empty = await waitForText(session, (text) => text.includes("No machines yet"));
  expect(empty).toContain("0 machines across 0 plants");
  expect(empty).toContain("Pull the demo dataset or import a project folder from your local PLC/HMI environment.");
  expect(await session.title()).toBe("Factory Floor — quillBrace");
  expect((await waitForText(session, () => true, "nav")).trim()).toBe("Factory Floor");

  await clickButton(session, "Pull Demo Data");
  const filled = await waitForText(session, (text) => text.includes("MACHINES") || text.includes("Machines\n"));
  expect(filled).toMatch(/\d+ machines across \d+ plants/);
  expect(filled).not.toContain("No machines yet");
  // The demo dataset holds unacknowledged drift.
  expect(filled).toMatch(/\d+ machines? with unacknowledged drift/);
  expect(filled).toContain("Drift detected — needs acknowledgement");
  // The sidebar reads the same refreshed lists.
  const sidebar = await waitForText(session, (text) => text.includes("PLANTS"), "nav");
  expect(sidebar.split("\n").length).toBeGreaterThan(2);

  const card = await session.execute<{ href: string; name: string }>(
    `const a = document.querySelector('main a[href^="/machines/"]');
     return { href: a.getAttribute("href"), name: a.querySelector("span").innerText };`,
  );
  await session.click(`main a[href="${card.href}"]`);
  await session.waitForUrl((url) => url === `${pageOrigin}${card.href}`);
});
