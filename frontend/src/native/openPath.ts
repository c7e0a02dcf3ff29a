// The shell binding is needed only when the user opens something, so it loads on first use.

/** Opens a link or a working folder with the system's default handler. */
export async function openPath(path: string): Promise<void> {
  const shell = await import("./shell");
  await shell.open(path);
}
