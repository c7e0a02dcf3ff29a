// One run per data folder: a second start on the folder of a running window brings that window
// to the front and ends, leaving the folder's files to the run that has them; another home gets
// a window of its own in the same desktop session.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launch, pageOrigin, removeHome, repoRoot, sandboxEnv, type Launch } from "../lib/harness";
import { eventually } from "../lib/workspace";

const product = join(repoRoot, "build/quillbrace-desktop");
const mainProgram = "0b9c2f0e-5d1a-4c3e-9a57-3f1e2d4c5b6a";
const safetyLogic = "7d4e1a2b-3c5f-4e6a-8b9c-0d1e2f3a4b5c";

let first: Launch | undefined;
let other: Launch | undefined;

beforeAll(async () => {
  // Side by side, as the suites start their windows.
  [first, other] = await Promise.all([launch(), launch()]);
});

afterAll(async () => {
  for (const app of [first, other]) {
    await app?.stop();
    if (app) removeHome(app.home);
  }
});

/** The application's windows on the display, whichever run shows them. */
function appWindows(): string[] {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^quillBrace$"], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean);
  } catch {
    return []; // xdotool ends with status 1 when it finds none
  }
}

/** The windows shown by runs on `home` (other suites' windows may still be on the display). */
function windowsOf(home: string): string[] {
  return appWindows().filter((id) => {
    try {
      const pid = execFileSync("xdotool", ["getwindowpid", id], { encoding: "utf8" }).trim();
      return readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`);
    } catch {
      return false; // gone meanwhile
    }
  });
}

/** The window that has the keyboard, as the X server says. */
function focusedWindow(): string {
  try {
    return execFileSync("xdotool", ["getwindowfocus"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return ""; // none yet
  }
}

/** Starts `command` on the folders of `home` and waits for it to end (killed after 20 s). */
function startOn(
  home: string,
  command: string,
  args: string[] = [],
  env: NodeJS.ProcessEnv = {},
): Promise<{ code: number | null; output: string }> {
  const child = spawn(command, args, {
    env: { ...sandboxEnv(home), WEBKIT_DISABLE_DMABUF_RENDERER: "1", ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 20_000);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    });
  });
}

/** Saves a check-in draft as the check-in dialog does. */
async function saveDraft(app: Launch, componentId: string, message: string) {
  const failure = await app.session.executeAsync<string | null>(`const [id, message, done] = arguments;
    const ipc = window.__QUILLBRACE_IPC__;
    (async () => {
      const rid = await ipc.invoke("plugin:store|load", { path: "drafts.json" });
      await ipc.invoke("plugin:store|set", { rid, key: id, value: { message, crId: "", reviewerId: "" } });
      await ipc.invoke("plugin:store|save", { rid });
    })().then(() => done(null), (e) => done(String(e)));`, [componentId, message]);
  expect(failure).toBeNull();
}

const draftsOf = (app: Launch) => readFileSync(join(app.dataDir, "drafts.json"), "utf8");

it("gives each home its own window in one desktop session", async () => {
  expect(await first!.session.url()).toMatch(new RegExp(`^${pageOrigin}/`));
  expect(await other!.session.url()).toMatch(new RegExp(`^${pageOrigin}/`));
  expect(first!.dataDir).not.toBe(other!.dataDir);
  expect(windowsOf(first!.home)).toHaveLength(1);
  expect(windowsOf(other!.home)).toHaveLength(1);
});

it("hands a second start on the same folder to the window already there", async () => {
  await saveDraft(first!, mainProgram, "Typed in the first window");
  const drafts = draftsOf(first!);
  const [firstWindow] = windowsOf(first!.home);
  const [otherWindow] = windowsOf(other!.home);

  // Each start goes to the window of its own folder, whichever was in front; from a launcher it
  // carries the launcher's startup id on to that window.
  const launches = [
    { app: other!, window: otherWindow, env: {} },
    { app: first!, window: firstWindow, env: { DESKTOP_STARTUP_ID: "qb-e2e-launcher-1" } },
  ];
  for (const { app, window, env } of launches) {
    const second = await startOn(app.home, product, [], env);
    expect(second.code, second.output).toBe(0);
    await eventually(() => Promise.resolve(focusedWindow() === window), "the window of that folder in front");
  }
  expect(windowsOf(first!.home)).toEqual([firstWindow]);
  expect(windowsOf(other!.home)).toEqual([otherWindow]);
  expect(draftsOf(first!)).toBe(drafts);

  // The first run still has the folder: a later draft joins the earlier one on disk.
  await saveDraft(first!, safetyLogic, "Typed after the second start");
  expect(JSON.parse(draftsOf(first!))).toEqual({
    [mainProgram]: { message: "Typed in the first window", crId: "", reviewerId: "" },
    [safetyLogic]: { message: "Typed after the second start", crId: "", reviewerId: "" },
  });
});

it("refuses a start on the folder from another desktop session, which cannot reach the window", async () => {
  const drafts = draftsOf(first!);
  const foreign = await startOn(first!.home, "dbus-run-session", ["--", product]);
  expect(foreign.code, foreign.output).toBe(101);
  expect(foreign.output).toContain(
    `error while running application: another run of the application has the data folder ${first!.dataDir}`,
  );
  expect(windowsOf(first!.home)).toHaveLength(1);
  expect(draftsOf(first!)).toBe(drafts);
});
