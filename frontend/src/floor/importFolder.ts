// The project folder import without its screen: the folder walk through the native file system,
// the upload form and the upload's outcome.
import { answerErrorText, messageOf } from "../auth/session";
import { fileOfBytes } from "../native/formData";
import { readDir, readFile, type DirEntry } from "../native/fs";

/**
 * A file read by the folder walk: its bytes, named by its path relative to the chosen folder.
 * The bytes stay as read: a blob made of them would copy them twice more (into the blob and to
 * the web view's network process), so the form makes it only when the upload is built.
 */
export interface WalkedFile {
  name: string;
  bytes: Uint8Array;
}

/** Files of the walk, or of the web view's own folder chooser. */
export type SelectedFile = WalkedFile | File;

export const DEVICE_KINDS = [
  { label: "PLC", value: "plc" },
  { label: "HMI", value: "hmi" },
  { label: "Robot", value: "robot" },
] as const;
export type DeviceKind = (typeof DEVICE_KINDS)[number]["value"];

export interface ImportResult {
  fileCount: number;
  versionNo?: number | null;
}

/** The last segment of a path split at every "\" and "/"; empty for a path ending in one. */
export function folderNameOf(path: string): string {
  const segments = path.split(/[\\/]/);
  return segments[segments.length - 1];
}

/** A folder of the walk that could not be listed, with the native side's failure text. */
export class FolderListingError extends Error {
  constructor(
    /** The folder's path relative to the chosen one; "" for the chosen folder itself. */
    readonly relativePath: string,
    readonly nativeText: string,
  ) {
    super(nativeText);
  }
}

/** What the dialog says about a folder that could not be listed, named from the chosen folder down. */
export function listingFailureText(folderName: string, failure: FolderListingError): string {
  const folder = failure.relativePath === "" ? folderName : `${folderName}/${failure.relativePath}`;
  return `Could not list the folder "${folder}": ${failure.nativeText}`;
}

/**
 * Depth first, one native call at a time, in listing order. A folder that cannot be listed fails
 * the whole walk with a `FolderListingError`; a file that cannot be read (a link to a folder among
 * them) is left out.
 */
export async function walkFolder(absolutePath: string, relativePath: string, into: WalkedFile[]): Promise<void> {
  let entries: DirEntry[];
  try {
    entries = await readDir(absolutePath);
  } catch (failure) {
    throw new FolderListingError(relativePath, messageOf(failure) ?? String(failure));
  }
  for (const entry of entries) {
    if (!entry.name) continue;
    const childPath = `${absolutePath}/${entry.name}`;
    const childName = relativePath === "" ? entry.name : `${relativePath}/${entry.name}`;
    if (entry.isDirectory) {
      await walkFolder(childPath, childName, into);
      continue;
    }
    let bytes: Uint8Array;
    try {
      bytes = await readFile(childPath);
    } catch {
      continue;
    }
    into.push({ name: childName, bytes });
  }
}

/** The path relative to the chosen folder, with "/" between segments, for either source. */
export function uploadNameOf(file: SelectedFile): string {
  const relative = file instanceof File ? file.webkitRelativePath : "";
  if (relative) return relative.split("/").slice(1).join("/");
  return file.name;
}

/** The upload form, its parts in the order the server reads them. */
export function buildUploadForm(deviceId: string, machineName: string, files: readonly SelectedFile[]): FormData {
  const form = new FormData();
  form.append("deviceId", deviceId);
  form.append("message", `Desktop import — ${machineName}`);
  form.append("kind", "baseline");
  // A walked file has no type, which the form encodes as application/octet-stream.
  for (const file of files) {
    const name = uploadNameOf(file);
    // Appended without a name of its own: the form then holds this very file, whose bytes the
    // encoding takes from the page (a name given here would make the form hold a renamed copy).
    if (!(file instanceof File)) form.append("file", fileOfBytes(file.bytes, name));
    else if (file.name === name) form.append("file", file);
    else form.append("file", file, name);
  }
  return form;
}

/** The outcome of the upload's answer; fails with the text the dialog shows. */
export async function readUploadAnswer(response: Response): Promise<ImportResult> {
  if (!response.ok) {
    throw new Error((await answerErrorText(response)) ?? `Upload failed (${response.status})`);
  }
  const answer = (await response.json()) as { fileCount: number; versionNo?: number | null };
  return { fileCount: answer.fileCount, versionNo: answer.versionNo };
}

/** The shell's refusal of a request body over the side channel's bound. */
export const BODY_TOO_LARGE_TEXT = "the request body is larger than the 1 GiB limit";

/** A failure's own message; the native side's plain failure texts carry none, but for a body too large. */
export function importFailureText(failure: unknown): string {
  if (failure === BODY_TOO_LARGE_TEXT) return `The folder is too large to upload: ${BODY_TOO_LARGE_TEXT}`;
  return messageOf(failure) ?? "Import failed";
}
