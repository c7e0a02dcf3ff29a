import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { repoRoot } from "./harness";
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
