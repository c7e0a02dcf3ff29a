// Test helper: a folder tree behind the native folder-reading commands.

/** A string is a file; an Error an entry that cannot be read (as a link to a folder). */
export type Tree = { [name: string]: Tree | string | Error };

/**
 * Answers `plugin:fs|read_dir` and `plugin:fs|read_file` for paths under `root` as the shell
 * does, with its failure texts; the folders named in `listFails` cannot be listed.
 */
export function folderCommands(root: string, tree: Tree, listFails: string[] = []) {
  const at = (path: string): Tree | string | Error | undefined => {
    if (path === root) return tree;
    if (!path.startsWith(`${root}/`)) return undefined;
    let node: Tree | string | Error | undefined = tree;
    for (const segment of path.slice(root.length + 1).split("/")) {
      node = typeof node === "object" && !(node instanceof Error) ? node[segment] : undefined;
    }
    return node;
  };
  return (command: string, args: Record<string, unknown>): unknown => {
    const path = String(args.path);
    const node = at(path);
    if (command === "plugin:fs|read_dir") {
      if (listFails.includes(path) || typeof node !== "object" || node instanceof Error) throw `failed to read directory ${path}`;
      return Object.entries(node).map(([name, child]) => ({
        name,
        isDirectory: typeof child === "object" && !(child instanceof Error),
        isFile: typeof child === "string",
        isSymlink: child instanceof Error,
      }));
    }
    if (command === "plugin:fs|read_file") {
      if (typeof node !== "string") throw `failed to open file at path: ${path}`;
      return new TextEncoder().encode(node).buffer;
    }
    throw `Command ${command} not allowed by ACL`;
  };
}
