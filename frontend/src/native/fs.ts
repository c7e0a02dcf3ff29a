import { invoke } from "./invoke";
import type { BaseDirectory } from "./path";

export { BaseDirectory } from "./path";

export interface FsOptions {
  /** Joins the path to this base directory; without it the path is used as given. */
  baseDir?: BaseDirectory;
}

export interface MkdirOptions extends FsOptions {
  /** Creates every missing parent too; an existing folder is then no error. */
  recursive?: boolean;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

// Options travel only when given, so a call without them sends none.
function withOptions(path: string, options?: object): Record<string, unknown> {
  return options === undefined ? { path } : { path, options };
}

function toBytes(result: ArrayBuffer | Uint8Array | number[]): Uint8Array {
  if (result instanceof Uint8Array) return result;
  if (Array.isArray(result)) return Uint8Array.from(result);
  return new Uint8Array(result);
}

export async function mkdir(path: string, options?: MkdirOptions): Promise<void> {
  await invoke<null>("plugin:fs|mkdir", withOptions(path, options));
}

/** The folder's entries in the order the system lists them. */
export function readDir(path: string, options?: FsOptions): Promise<DirEntry[]> {
  return invoke<DirEntry[]>("plugin:fs|read_dir", withOptions(path, options));
}

export async function readFile(path: string, options?: FsOptions): Promise<Uint8Array> {
  return toBytes(await invoke<ArrayBuffer>("plugin:fs|read_file", withOptions(path, options)));
}

/** The file's text: UTF-8 with invalid bytes replaced by U+FFFD and a leading byte-order mark dropped. */
export async function readTextFile(path: string, options?: FsOptions): Promise<string> {
  const bytes = toBytes(await invoke<ArrayBuffer>("plugin:fs|read_text_file", withOptions(path, options)));
  return new TextDecoder("utf-8").decode(bytes);
}

/** Creates or replaces the file with the text's UTF-8 bytes. */
export async function writeTextFile(path: string, data: string, options?: FsOptions): Promise<void> {
  await invoke<null>("plugin:fs|write_text_file", new TextEncoder().encode(data), {
    headers: { path: encodeURIComponent(path), options: JSON.stringify(options ?? {}) },
  });
}

export function exists(path: string, options?: FsOptions): Promise<boolean> {
  return invoke<boolean>("plugin:fs|exists", withOptions(path, options));
}
