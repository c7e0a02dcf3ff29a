// When the page's web process ends, the window reloads the page once; when it ends again soon
// after, the window shows a native message instead of reloading in a loop. The test host ends
// the web process (webkit_web_view_terminate_web_process) after the first loads of the page.
// The WebDriver session ends with the web process, so the screen tells what the window shows.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, expect, it } from "vitest";
import { launch, removeHome, type Launch } from "../lib/harness";

let app: Launch | undefined;

afterEach(async () => {
  await app?.stop();
  if (app) removeHome(app.home);
  app = undefined;
});

async function waitFor(check: () => boolean, what: string): Promise<void> {
  for (let attempt = 0; attempt < 200; attempt++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}\n${app?.output()}`);
}

// Pixels of the sign-in button's blue on the screen: the page is drawn when there are many.
function signInBluePixels(): number {
  const dir = mkdtempSync(join(tmpdir(), "qb-shot-"));
  try {
    const shot = join(dir, "screen.png");
    execFileSync("import", ["-window", "root", shot]);
    const count = execFileSync("convert", [shot, "-fill", "black", "+opaque", "#1D4ED8", "-fill", "white",
      "-opaque", "#1D4ED8", "-format", "%[fx:round(mean*w*h)]", "info:"]);
    return Number(String(count));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const lines = (output: string, text: string) => output.split("\n").filter((line) => line.includes(text)).length;

it("reloads the page once, and the page comes back", async () => {
  app = await launch({ hostArgs: ["--end-web-process=1"] });
  await waitFor(() => app!.output().includes("stopped: it was ended on request; reloading it"), "the reload");
  await waitFor(() => signInBluePixels() > 5000, "the reloaded sign-in page on the screen");
  expect(lines(app.output(), "stopped:")).toBe(1);
});

it("shows a message instead of reloading when the page stops again soon", async () => {
  app = await launch({ hostArgs: ["--end-web-process=2"] });
  await waitFor(() => app!.output().includes("stopped again too soon, so the window shows a message"), "the message");
  await new Promise((r) => setTimeout(r, 1500));
  expect(lines(app.output(), "; reloading it")).toBe(1);
  expect(signInBluePixels()).toBe(0);
});
