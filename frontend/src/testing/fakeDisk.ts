// Test helper: an in-memory data directory behind the shell bridge (file system, path, shell
// open and the drafts.json store), answering with the shell's own failure texts. Commands it
// does not know go on to the bridge installed before it (the fake shell of the auth tests).

export const dataDir = "/home/olivia/.local/share/com.quillbrace.desktop";

type Entry = { kind: "folder" } | { kind: "file"; bytes: Uint8Array } | { kind: "link" } | { kind: "unreadable" };

export interface FakeDisk {
  /** Relative paths in creation order, which is the order listings give. */
  entries: Map<string, Entry>;
  calls: { command: string; args: unknown }[];
  /** Targets handed to the system's default handler. */
  opened: string[];
  /** drafts.json as the store holds it, and as the last save wrote it. */
  drafts: Record<string, unknown>;
  savedDrafts: Record<string, unknown> | undefined;
  /** When set, every command of that service (or "drafts" for the store) fails with this text. */
  failures: Partial<Record<"fs" | "path" | "shell" | "drafts", string>>;
  /** While set, every draft command waits for it. */
  draftGate: Promise<void> | undefined;
  /** While set, every file-system command waits for it. */
  fsGate: Promise<void> | undefined;
  addFolder(path: string): void;
  addFile(path: string, content: string | Uint8Array): void;
  addLink(path: string): void;
  addUnreadable(path: string): void;
  text(path: string): string | undefined;
  commands(): string[];
  uninstall(): void;
}

const RID = 11;
const missingFile = "No such file or directory (os error 2)";

export function installFakeDisk(): FakeDisk {
  const previous = window.__QUILLBRACE_IPC__;
  const disk: FakeDisk = {
    entries: new Map(),
    calls: [],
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
        if (!disk.entries.has(prefix)) disk.entries.set(prefix, { kind: "folder" });
      }
    },
    addFile(path, content) {
      disk.addFolder(path.split("/").slice(0, -1).join("/"));
      disk.entries.set(path, { kind: "file", bytes: typeof content === "string" ? new TextEncoder().encode(content) : content });
    },
    addLink(path) {
      disk.entries.set(path, { kind: "link" });
    },
    addUnreadable(path) {
      disk.entries.set(path, { kind: "unreadable" });
    },
    text(path) {
      const entry = disk.entries.get(path);
      return entry?.kind === "file" ? new TextDecoder().decode(entry.bytes) : undefined;
    },
    commands() {
      return disk.calls.map((c) => c.command);
    },
    uninstall() {
      window.__QUILLBRACE_IPC__ = previous;
      if (!previous) delete window.__QUILLBRACE_IPC__;
    },
  };

  const parentOf = (path: string) => path.split("/").slice(0, -1).join("/");
  const isFolder = (path: string) => path === "" || disk.entries.get(path)?.kind === "folder";
  const resolved = (args: Record<string, unknown>, path: string) => {
    const options = (args.options ?? {}) as { baseDir?: number };
    if (options.baseDir !== 14) throw `forbidden path: ${path}`;
    return `${dataDir}/${path}`;
  };

  function fs(name: string, args: Record<string, unknown>, raw?: Uint8Array, headers?: Record<string, string>): unknown {
    if (name === "write_text_file") {
      const path = decodeURIComponent(headers?.path ?? "");
      const at = resolved({ options: JSON.parse(headers?.options ?? "{}") }, path);
      if (!isFolder(parentOf(path))) throw `failed to open file at path: ${at} with error: ${missingFile}`;
      disk.entries.set(path, { kind: "file", bytes: raw ?? new Uint8Array() });
      return null;
    }
    const path = String(args.path);
    const at = resolved(args, path);
    switch (name) {
      case "mkdir":
        if (!(args.options as { recursive?: boolean }).recursive && !isFolder(parentOf(path)))
          throw `failed to create directory at path: ${at} with error: ${missingFile}`;
        disk.addFolder(path);
        return null;
      case "read_dir": {
        if (!isFolder(path)) throw `failed to read directory at path: ${at} with error: ${missingFile}`;
        return [...disk.entries]
          .filter(([key]) => parentOf(key) === path && key !== path)
          .map(([key, entry]) => ({
            name: key.split("/").pop(),
            isDirectory: entry.kind === "folder",
            isFile: entry.kind === "file" || entry.kind === "unreadable",
            isSymlink: entry.kind === "link",
          }));
      }
      case "read_text_file": {
        const entry = disk.entries.get(path);
        if (entry?.kind === "file") return entry.bytes.slice().buffer;
        if (entry?.kind === "unreadable") throw `failed to open file at path: ${at} with error: Permission denied (os error 13)`;
        if (entry?.kind === "link") throw `failed to read file as text at path: ${at} with error: Is a directory (os error 21)`;
        throw `failed to open file at path: ${at} with error: ${missingFile}`;
      }
    }
    throw `Command plugin:fs|${name} not allowed by ACL`;
  }

  async function drafts(name: string, args: Record<string, unknown>): Promise<unknown> {
    await disk.draftGate;
    if (disk.failures.drafts !== undefined) throw disk.failures.drafts;
    if (name === "load") return RID;
    if (args.rid !== RID) throw `The resource id ${String(args.rid)} is invalid.`;
    const key = String(args.key);
    switch (name) {
      case "get":
        return key in disk.drafts ? [disk.drafts[key], true] : [null, false];
      case "set":
        disk.drafts[key] = args.value;
        return null;
      case "delete": {
        const had = key in disk.drafts;
        delete disk.drafts[key];
        return had;
      }
      case "save":
        disk.savedDrafts = JSON.parse(JSON.stringify(disk.drafts));
        return null;
    }
    throw `Command plugin:store|${name} not allowed by ACL`;
  }

  window.__QUILLBRACE_IPC__ = {
    async invoke(command, args = {}, options) {
      const [service, name] = command.replace(/^plugin:/, "").split("|");
      const raw = ArrayBuffer.isView(args) ? new Uint8Array(args.buffer, args.byteOffset, args.byteLength) : undefined;
      const named = raw ? {} : (JSON.parse(JSON.stringify(args)) as Record<string, unknown>);
      const isDrafts = service === "store" && (name !== "load" || named.path === "drafts.json") && (name === "load" || named.rid === RID);
      if (!["fs", "path", "shell"].includes(service) && !isDrafts) {
        if (!previous) throw `Command ${command} not allowed by ACL`;
        return previous.invoke(command, args, options);
      }
      disk.calls.push({ command, args: raw ? { path: decodeURIComponent(options?.headers?.path ?? ""), text: new TextDecoder().decode(raw) } : named });
      if (isDrafts) return drafts(name, named);
      const failure = disk.failures[service as "fs" | "path" | "shell"];
      if (failure !== undefined) throw failure;
      if (service === "fs") {
        await disk.fsGate;
        return fs(name, named, raw, options?.headers);
      }
      if (service === "path" && name === "resolve_directory" && named.directory === 14) return dataDir;
      if (service === "shell" && name === "open") {
        disk.opened.push(String(named.path));
        return null;
      }
      throw `Command ${command} not allowed by ACL`;
    },
  };
  return disk;
}
