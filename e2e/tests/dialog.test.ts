// The folder chooser, driven like a user with xdotool: the chosen folder comes back as an
// absolute path and may then be read; cancelling answers null.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launch, removeHome, type Launch } from "../lib/harness";

let app: Launch;

beforeAll(async () => {
  app = await launch();
});
afterAll(async () => {
  await app?.stop();
  if (app) removeHome(app.home);
});

async function openChooser() {
  await app.session.execute(`
    window.__picked = undefined;
    window.__QUILLBRACE_IPC__.invoke("plugin:dialog|open", { options: { directory: true, title: "Select Project Folder" } })
      .then((value) => { window.__picked = { value }; }, (error) => { window.__picked = { error: String(error) }; });`);
}

async function picked(): Promise<{ value?: unknown; error?: string }> {
  for (let attempt = 0; attempt < 100; attempt++) {
    const result = await app.session.execute<{ value?: unknown; error?: string } | null>("return window.__picked ?? null");
    if (result) return result;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("the chooser never answered");
}

// The search may still find the chooser of the test before, which is going away as it is focused
// (BadWindow): the newest one is then found on the next try.
function xdotool(...args: string[]) {
  for (let attempt = 1; ; attempt++) {
    try {
      execFileSync("xdotool", ["search", "--sync", "--name", "Select Project Folder", "windowfocus", "--sync", ...args], {
        timeout: 20_000,
        stdio: "pipe",
      });
      return;
    } catch (failure) {
      if (attempt === 5 || !String((failure as { stderr?: unknown }).stderr).includes("BadWindow")) throw failure;
      execFileSync("sleep", ["0.2"]);
    }
  }
}

it("answers the folder typed into the chooser, which may then be listed", async () => {
  const project = join(app.home, "projects", "line 4");
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, "main.st"), "PROGRAM Main END_PROGRAM");

  await openChooser();
  // The window stays responsive while the chooser is open.
  expect(await app.session.execute<number>("return 6 * 7")).toBe(42);
  xdotool("key", "ctrl+l", "type", "--delay", "20", project + "/");
  execFileSync("xdotool", ["key", "Return"]);
  expect(await picked()).toEqual({ value: project });

  const entries = await app.session.executeAsync<unknown>(
    `const [path, done] = arguments;
     window.__QUILLBRACE_IPC__.invoke("plugin:fs|read_dir", { path }).then(done, (e) => done(String(e)));`,
    [project],
  );
  expect(entries).toEqual([{ name: "main.st", isDirectory: false, isFile: true, isSymlink: false }]);
});

it("answers null when the chooser is cancelled", async () => {
  await openChooser();
  xdotool("key", "Escape");
  expect(await picked()).toEqual({ value: null });
});
