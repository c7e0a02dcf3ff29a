import { invoke } from "./invoke";

/** Hands a link or a working folder to the system's default handler; does not wait for it. */
export async function open(path: string): Promise<void> {
  await invoke<null>("plugin:shell|open", { path });
}
