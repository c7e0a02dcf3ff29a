// The project folder import without its screen: the folder walk through the native file system,
// the upload form and the upload's outcome.
import { answerErrorText, messageOf } from "../auth/session";
import { fileOfBytes } from "../native/formData";
import { readDir, readFile } from "../native/fs";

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

/**
 * Depth first, one native call at a time, in listing order. A folder that cannot be listed fails
 * the whole walk; a file that cannot be read (a link to a folder among them) is left out.
 */
export async function walkFolder(absolutePath: string, relativePath: string, into: WalkedFile[]): Promise<void> {
  const entries = await readDir(absolutePath);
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

/** A failure's own message; the native side's plain failure texts carry none. */
export function importFailureText(failure: unknown): string {
  return messageOf(failure) ?? "Import failed";
}
