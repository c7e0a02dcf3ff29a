import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { repoRoot } from "./harness";

/**
 * The folder a screenshot script writes into, made if missing: the script's first argument, or
 * e2e/.artifacts/screenshots/<script> (ignored by git).
 */
export function screenshotFolder(script: string): string {
  const folder = resolve(process.argv[2] ?? join(repoRoot, "e2e/.artifacts/screenshots", script));
  mkdirSync(folder, { recursive: true });
  return folder;
}
