// The page tests' one stand-in for the shell's bridge, answering with the shell's own texts: the
// key-value stores (auth.json and drafts.json), the secret service, the file system of the data
// directory and of folders elsewhere, the path and shell-open services. Arguments travel through
// JSON as they do for real, so a member left undefined is missing on the native side.

export const dataDir = "/home/olivia/.local/share/com.quillbrace.desktop";

/** A folder tree outside the data directory: a string is a file, an Error an entry that cannot be read (as a link to a folder). */
export type Tree = { [name: string]: Tree | string | Error };

type Entry = { kind: "folder" } | { kind: "file"; bytes: Uint8Array } | { kind: "link" } | { kind: "unreadable" };

export interface FakeShell {
  /** Every command with its arguments as they arrived, in order (a raw body as its path and text). */
  calls: { command: string; args: Record<string, unknown> }[];
  commands(): string[];
  /** Answers the commands no service here knows (a thrown text is the native failure). */
  otherCommands: ((command: string, args: Record<string, unknown>) => unknown) | undefined;
  uninstall(): void;

  // auth.json and the secret service
  /** auth.json as the last save wrote it (undefined before the first save). */
  saved: Record<string, unknown> | undefined;
  /** auth.json's memory. */
  memory: Record<string, unknown>;
  /** When set, every command of auth.json's store fails with this text. */
  storeFailure: string | undefined;
  /** When set, every secret command fails with this text. */
  secretFailure: string | undefined;
  /** Bumping it is a new key: texts protected earlier no longer open. */
  keyGeneration: number;
  protectedForm(text: string): string;

  // the data directory and drafts.json
  /** The data directory's paths, relative to it, in creation order, which is the order listings give. */
  entries: Map<string, Entry>;
  /** Targets handed to the system's default handler. */
  opened: string[];
  /** drafts.json as the store holds it, and as the last save wrote it. */
  drafts: Record<string, unknown>;
  savedDrafts: Record<string, unknown> | undefined;
  /** When set, every command of that service (or "drafts" for drafts.json's store) fails with this text. */
  failures: Partial<Record<"fs" | "path" | "shell" | "drafts", string>>;
  /** While set, every command of drafts.json's store waits for it. */
  draftGate: Promise<void> | undefined;
  /** While set, every file-system command waits for it. */
  fsGate: Promise<void> | undefined;
  addFolder(path: string): void;
  addFile(path: string, content: string | Uint8Array): void;
  addLink(path: string): void;
  addUnreadable(path: string): void;
  text(path: string): string | undefined;

  /**
   * A folder at the absolute path `root`, read as the folder walk reads one; the folders in
   * `listFails` cannot be listed, and the listing of `root` itself waits for `rootGate` when given.
   */
  addTree(root: string, tree: Tree, listFails?: string[], rootGate?: Promise<void>): void;
}

const AUTH_RID = 7;
const DRAFTS_RID = 11;
const APP_DATA = 14;
const missingFile = "No such file or directory (os error 2)";

function missing(command: string, key: string) {
  return `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;
}

export function installFakeShell(initial: Record<string, unknown> = {}): FakeShell {
  const trees: { root: string; tree: Tree; listFails: string[]; rootGate?: Promise<void> }[] = [];
  const shell: FakeShell = {
    calls: [],
    commands: () => shell.calls.map((c) => c.command),
    otherCommands: undefined,
    uninstall() {
      delete window.__QUILLBRACE_IPC__;
    },

    saved: undefined,
    memory: { ...initial },
    storeFailure: undefined,
    secretFailure: undefined,
    keyGeneration: 1,
    protectedForm(text) {
      const bytes = new TextEncoder().encode(`${shell.keyGeneration}|${text}`).reverse();
      return `qbp1:${btoa(String.fromCharCode(...bytes))}`;
    },

    entries: new Map(),
    opened: [],
    drafts: {},
    savedDrafts: undefined,
    failures: {},
    draftGate: undefined,
    fsGate: undefined,
    addFolder(path) {
      const parts = path.split("/");
      for (let i = 1; i <= parts.length; i++) {
        const prefix = parts.slice(0, i).join("/");
        if (!shell.entries.has(prefix)) shell.entries.set(prefix, { kind: "folder" });
      }
    },
    addFile(path, content) {
      shell.addFolder(path.split("/").slice(0, -1).join("/"));
      shell.entries.set(path, { kind: "file", bytes: typeof content === "string" ? new TextEncoder().encode(content) : content });
    },
    addLink(path) {
      shell.entries.set(path, { kind: "link" });
    },
    addUnreadable(path) {
      shell.entries.set(path, { kind: "unreadable" });
    },
    text(path) {
      const entry = shell.entries.get(path);
      return entry?.kind === "file" ? new TextDecoder().decode(entry.bytes) : undefined;
    },

    addTree(root, tree, listFails = [], rootGate) {
      trees.push({ root, tree, listFails, rootGate });
    },
  };

  function unprotect(text: string): string {
    if (!text.startsWith("qbp1:")) throw "not a protected text";
    let plain: string;
    try {
      const bytes = Uint8Array.from(atob(text.slice(5)), (c) => c.charCodeAt(0)).reverse();
      plain = new TextDecoder().decode(bytes);
    } catch {
      throw "the protected text is damaged";
    }
    const bar = plain.indexOf("|");
    if (plain.slice(0, bar) !== String(shell.keyGeneration)) {
      throw "the protected text cannot be read with this account's key";
    }
    return plain.slice(bar + 1);
  }

  // auth.json and drafts.json: the same store service over different memories.
  interface StoreFile {
    path: string;
    rid: number;
    failure(): string | undefined;
    gate(): Promise<void> | undefined;
    memory(): Record<string, unknown>;
    save(copy: Record<string, unknown>): void;
  }
  const authFile: StoreFile = {
    path: "auth.json",
    rid: AUTH_RID,
    failure: () => shell.storeFailure,
    gate: () => undefined,
    memory: () => shell.memory,
    save: (copy) => (shell.saved = copy),
  };
  const draftsFile: StoreFile = {
    path: "drafts.json",
    rid: DRAFTS_RID,
    failure: () => shell.failures.drafts,
    gate: () => shell.draftGate,
    memory: () => shell.drafts,
    save: (copy) => (shell.savedDrafts = copy),
  };

  async function store(file: StoreFile, name: string, args: Record<string, unknown>): Promise<unknown> {
    await file.gate();
    const failure = file.failure();
    if (failure !== undefined) throw failure;
    if (name === "load") {
      if (args.path !== file.path) throw `unexpected store ${String(args.path)}`;
      return file.rid;
    }
    if (args.rid !== file.rid) throw `The resource id ${String(args.rid)} is invalid.`;
    const memory = file.memory();
    const key = String(args.key);
    switch (name) {
      case "get":
        return key in memory ? [memory[key], true] : [null, false];
      case "set":
        if (!("value" in args)) throw missing("set", "value");
        memory[key] = args.value;
        return null;
      case "delete": {
        const had = key in memory;
        delete memory[key];
        return had;
      }
      case "save":
        file.save(JSON.parse(JSON.stringify(memory)) as Record<string, unknown>);
        return null;
    }
    throw `Command plugin:store|${name} not allowed by ACL`;
  }

  function secret(name: string, args: Record<string, unknown>): unknown {
    if (!("text" in args)) throw missing(name, "text");
    if (shell.secretFailure !== undefined) throw shell.secretFailure;
    if (name === "protect") return shell.protectedForm(String(args.text));
    if (name === "unprotect") return unprotect(String(args.text));
    throw `Command plugin:secret|${name} not allowed by ACL`;
  }

  // The data directory, for paths relative to it.
  const parentOf = (path: string) => path.split("/").slice(0, -1).join("/");
  const isFolder = (path: string) => path === "" || shell.entries.get(path)?.kind === "folder";

  function dataDirFs(name: string, args: Record<string, unknown>, raw?: Uint8Array): unknown {
    const path = String(args.path);
    const at = `${dataDir}/${path}`;
    switch (name) {
      case "write_text_file":
        if (!isFolder(parentOf(path))) throw `failed to open file at path: ${at} with error: ${missingFile}`;
        shell.entries.set(path, { kind: "file", bytes: raw ?? new Uint8Array() });
        return null;
      case "mkdir":
        if (!(args.options as { recursive?: boolean }).recursive && !isFolder(parentOf(path)))
          throw `failed to create directory at path: ${at} with error: ${missingFile}`;
        shell.addFolder(path);
        return null;
      case "read_dir": {
        if (!isFolder(path)) throw `failed to read directory at path: ${at} with error: ${missingFile}`;
        return [...shell.entries]
          .filter(([key]) => parentOf(key) === path && key !== path)
          .map(([key, entry]) => ({
            name: key.split("/").pop(),
            isDirectory: entry.kind === "folder",
            isFile: entry.kind === "file" || entry.kind === "unreadable",
            isSymlink: entry.kind === "link",
          }));
      }
      case "read_text_file": {
        const entry = shell.entries.get(path);
        if (entry?.kind === "file") return entry.bytes.slice().buffer;
        if (entry?.kind === "unreadable") throw `failed to open file at path: ${at} with error: Permission denied (os error 13)`;
        if (entry?.kind === "link") throw `failed to read file as text at path: ${at} with error: Is a directory (os error 21)`;
        throw `failed to open file at path: ${at} with error: ${missingFile}`;
      }
    }
    throw `Command plugin:fs|${name} not allowed by ACL`;
  }

  // Folders elsewhere, for absolute paths.
  async function treeFs(name: string, path: string): Promise<unknown> {
    const owner = trees.find(({ root }) => path === root || path.startsWith(`${root}/`));
    if (!owner) throw `forbidden path: ${path}`;
    let node: Tree | string | Error | undefined = owner.tree;
    if (path !== owner.root) {
      for (const segment of path.slice(owner.root.length + 1).split("/")) {
        node = typeof node === "object" && !(node instanceof Error) ? node[segment] : undefined;
      }
    }
    if (name === "read_dir") {
      if (path === owner.root) await owner.rootGate;
      if (owner.listFails.includes(path) || typeof node !== "object" || node instanceof Error) throw `failed to read directory ${path}`;
      return Object.entries(node).map(([entryName, child]) => ({
        name: entryName,
        isDirectory: typeof child === "object" && !(child instanceof Error),
        isFile: typeof child === "string",
        isSymlink: child instanceof Error,
      }));
    }
    if (name === "read_file") {
      if (typeof node !== "string") throw `failed to open file at path: ${path}`;
      return new TextEncoder().encode(node).buffer;
    }
    throw `Command plugin:fs|${name} not allowed by ACL`;
  }

  async function handle(command: string, args: Record<string, unknown>, raw: Uint8Array | undefined): Promise<unknown> {
    const [service, name] = command.replace(/^plugin:/, "").split("|");
    if (service === "store") {
      const isDrafts = name === "load" ? args.path === draftsFile.path : args.rid === draftsFile.rid;
      return store(isDrafts ? draftsFile : authFile, name, args);
    }
    if (service === "secret") return secret(name, args);
    if (service === "fs" || service === "path" || service === "shell") {
      const failure = shell.failures[service];
      if (failure !== undefined) throw failure;
    }
    if (service === "fs") {
      await shell.fsGate;
      const options = (args.options ?? {}) as { baseDir?: number };
      if (options.baseDir === APP_DATA) return dataDirFs(name, args, raw);
      if (options.baseDir !== undefined) throw `forbidden path: ${String(args.path)}`;
      return treeFs(name, String(args.path));
    }
    if (service === "path" && name === "resolve_directory" && args.directory === APP_DATA) return dataDir;
    if (service === "shell" && name === "open") {
      shell.opened.push(String(args.path));
      return null;
    }
    if (shell.otherCommands) return shell.otherCommands(command, args);
    throw `Command ${command} not allowed by ACL`;
  }

  window.__QUILLBRACE_IPC__ = {
    invoke(command, args = {}, options) {
      // A raw body carries its path and options in headers.
      const raw = ArrayBuffer.isView(args) ? new Uint8Array(args.buffer, args.byteOffset, args.byteLength) : undefined;
      const headers = options?.headers ?? {};
      const named = raw
        ? { path: decodeURIComponent(headers.path ?? ""), options: JSON.parse(headers.options ?? "{}") as unknown }
        : (JSON.parse(JSON.stringify(args)) as Record<string, unknown>);
      shell.calls.push({ command, args: raw ? { path: named.path, text: new TextDecoder().decode(raw) } : named });
      return handle(command, named, raw);
    },
  };
  return shell;
}

/** A token with the given claims (no real signature: the client never checks it). */
export function makeToken(claims: Record<string, unknown>, header: Record<string, unknown> = { alg: "HS256" }): string {
  const encode = (value: unknown) =>
    btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(value))))
      .replace(/\+/g, "-")
      .replace(/\//g, "_")
      .replace(/=+$/, "");
  return `${encode(header)}.${encode(claims)}.c2lnbmF0dXJl`;
}
