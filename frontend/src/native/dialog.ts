import { invoke } from "./invoke";

export interface OpenDialogOptions {
  /** Must be true: the native side offers the folder chooser only. */
  directory: true;
  title?: string;
}

/** Shows the system's folder chooser; the chosen folder's absolute path, or null on cancel. */
export function open(options: OpenDialogOptions): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options });
}
