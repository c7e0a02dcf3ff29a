// A component's working folder under the data directory: where "Download bundle" writes the
// program and whose files a check-in sends. Every disk access is relative to the data directory.
import { BaseDirectory, mkdir, readDir, readTextFile, writeTextFile } from "../native/fs";
import { appDataDir } from "../native/path";

/** One file of a working folder as a check-in sends it. */
export interface CheckInFile {
  /** Relative to the working folder, segments joined by "/". */
  path: string;
  content: string;
}

const inAppData = { baseDir: BaseDirectory.AppData } as const;

/** A whole UUID-shaped id; the version and variant digits are not tested. */
export const componentIdPattern = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

/** Every UTF-16 code unit other than an ASCII letter, digit, "_" or "-" becomes one "_". */
export function sanitizeFolderName(name: string): string {
  // Without the "u" flag the pattern works on code units, so a surrogate pair gives "__".
  return name.replace(/[^A-Za-z0-9_-]/g, "_");
}

/** The id unchanged; anything else never reaches a path. */
export function checkComponentId(id: string): string {
  if (!componentIdPattern.test(id)) throw new Error("Invalid component ID");
  return id;
}

function relativeFolder(name: string, id: string): string {
  return `working/${sanitizeFolderName(name)}-${checkComponentId(id)}`;
}

/** The data directory's separator: Windows paths begin with a drive or a share. */
function separatorOf(dataDir: string): string {
  return /^([A-Za-z]:\\|\\\\)/.test(dataDir) ? "\\" : "/";
}

function absolute(dataDir: string, relative: string): string {
  return `${dataDir}${separatorOf(dataDir)}${relative}`;
}

/** The program that "Download bundle" writes: five lines, each ended by a line feed. */
export function placeholderProgram(name: string, versionNo: number | bigint | null | undefined): string {
  return [
    `// ${name} — version ${String(versionNo ?? 0)}`,
    "// Downloaded for offline editing",
    "PROGRAM Main",
    "  // PLC program placeholder",
    "END_PROGRAM",
    "",
  ].join("\n");
}

/** Writes `program.st` into the working folder (created as needed); answers its absolute path. */
export async function writeWorkingProgram(name: string, id: string, text: string): Promise<string> {
  const folder = relativeFolder(name, id);
  await mkdir(folder, { ...inAppData, recursive: true });
  await writeTextFile(`${folder}/program.st`, text, inAppData);
  return `${absolute(await appDataDir(), folder)}/program.st`;
}

/** The working folder's absolute path; nothing on disk is looked at. */
export async function workingFolderPath(name: string, id: string): Promise<string> {
  const dataDir = await appDataDir();
  return absolute(dataDir, relativeFolder(name, id));
}

/**
 * Every file of the working folder at any depth, depth-first in listing order. Links are read as
 * files, never walked, so the walk cannot loop; the first failure fails the whole read.
 */
export async function readWorkingFiles(name: string, id: string): Promise<CheckInFile[]> {
  const folder = relativeFolder(name, id);
  const files: CheckInFile[] = [];
  async function walk(below: string): Promise<void> {
    const entries = await readDir(below === "" ? folder : `${folder}/${below}`, inAppData);
    for (const entry of entries) {
      const path = below === "" ? entry.name : `${below}/${entry.name}`;
      if (entry.isDirectory) await walk(path);
      else files.push({ path, content: await readTextFile(`${folder}/${path}`, inAppData) });
    }
  }
  await walk("");
  return files;
}
