import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { startDemoServer, type DemoServer } from "./demo";
import { launch, removeHome, repoRoot } from "./harness";
import type { Session } from "./webdriver";

// A screenshot script's arguments: an optional folder and an optional `--width=<pixels>`.
const args = process.argv.slice(2);
const folderArg = args.find((arg) => !arg.startsWith("--"));
const widthArg = args.find((arg) => arg.startsWith("--width="));
const width = widthArg === undefined ? undefined : Number(widthArg.slice("--width=".length));
if (width !== undefined && !(Number.isInteger(width) && width > 0)) throw new Error(`--width wants a number of pixels, not ${widthArg}`);

/**
 * The folder a screenshot script writes into, made if missing: the script's folder argument, or
 * e2e/.artifacts/screenshots/<script> (ignored by git).
 */
export function screenshotFolder(script: string): string {
  const folder = resolve(folderArg ?? join(repoRoot, "e2e/.artifacts/screenshots", script));
  mkdirSync(folder, { recursive: true });
  return folder;
}

/** Makes the window as wide as `--width` asks, when it does; its height stays. */
export async function fitWindow(session: Session): Promise<void> {
  if (width === undefined) return;
  const { height } = await session.windowRect();
  await session.setWindowRect({ width, height });
}

/**
 * Writes the window as `<name>.png` into `folder`, once the last answer's paint and transitions
 * have had `settleMs` to settle. Taken from the X display the window is shown on: WebDriver's own
 * screenshot does not answer under Xvfb.
 */
export async function shootWindow(session: Session, folder: string, name: string, settleMs = 300): Promise<void> {
  await new Promise((r) => setTimeout(r, settleMs));
  const { x, y, width, height } = await session.windowRect();
  const file = join(folder, `${name}.png`);
  execFileSync("import", ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "+repage", file]);
  console.log(file);
}

/** Runs `shots` with the demo server and a window as wide as `--width` asks, then stops both. */
export async function withDemoWindow(shots: (demo: DemoServer, session: Session) => Promise<void>): Promise<void> {
  const demo = await startDemoServer();
  const app = await launch();
  try {
    await fitWindow(app.session);
    await shots(demo, app.session);
  } finally {
    await app.stop();
    removeHome(app.home);
    await demo.server.close();
  }
}
