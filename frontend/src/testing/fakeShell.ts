// An in-memory stand-in for the shell's bridge in tests: the key-value store and the secret
// service, answering with the shell's own texts. Arguments travel through JSON as they do for
// real, so a member left undefined is missing on the native side.

export interface FakeShell {
  /** auth.json as the last save wrote it (undefined before the first save). */
  saved: Record<string, unknown> | undefined;
  /** The store's memory. */
  memory: Record<string, unknown>;
  calls: { command: string; args: Record<string, unknown> }[];
  /** When set, every store command fails with this text. */
  storeFailure: string | undefined;
  /** When set, every secret command fails with this text. */
  secretFailure: string | undefined;
  /** Bumping it is a new key: texts protected earlier no longer open. */
  keyGeneration: number;
  /** Answers the commands of the other services (a thrown text is the native failure). */
  otherCommands: ((command: string, args: Record<string, unknown>) => unknown) | undefined;
  protectedForm(text: string): string;
  commands(): string[];
  uninstall(): void;
}

const RID = 7;

function missing(command: string, key: string) {
  return `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;
}

export function installFakeShell(initial: Record<string, unknown> = {}): FakeShell {
  const shell: FakeShell = {
    saved: undefined,
    memory: { ...initial },
    calls: [],
    storeFailure: undefined,
    secretFailure: undefined,
    keyGeneration: 1,
    otherCommands: undefined,
    protectedForm(text) {
      const bytes = new TextEncoder().encode(`${shell.keyGeneration}|${text}`).reverse();
      return `qbp1:${btoa(String.fromCharCode(...bytes))}`;
    },
    commands() {
      return shell.calls.map((c) => c.command);
    },
    uninstall() {
      delete window.__QUILLBRACE_IPC__;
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

  async function handle(command: string, args: Record<string, unknown>): Promise<unknown> {
    const [service, name] = command.replace(/^plugin:/, "").split("|");
    if (service === "store") {
      if (shell.storeFailure !== undefined) throw shell.storeFailure;
      if (name !== "load" && args.rid !== RID) throw `The resource id ${String(args.rid)} is invalid.`;
      switch (name) {
        case "load":
          if (args.path !== "auth.json") throw `unexpected store ${String(args.path)}`;
          return RID;
        case "get": {
          const key = String(args.key);
          return key in shell.memory ? [shell.memory[key], true] : [null, false];
        }
        case "set":
          if (!("value" in args)) throw missing("set", "value");
          shell.memory[String(args.key)] = args.value;
          return null;
        case "delete": {
          const key = String(args.key);
          const had = key in shell.memory;
          delete shell.memory[key];
          return had;
        }
        case "save":
          shell.saved = JSON.parse(JSON.stringify(shell.memory));
          return null;
      }
    }
    if (service === "secret") {
      if (!("text" in args)) throw missing(name, "text");
      if (shell.secretFailure !== undefined) throw shell.secretFailure;
      if (name === "protect") return shell.protectedForm(String(args.text));
      if (name === "unprotect") return unprotect(String(args.text));
    }
    if (shell.otherCommands) return shell.otherCommands(command, args);
    throw `Command ${command} not allowed by ACL`;
  }

  window.__QUILLBRACE_IPC__ = {
    invoke(command, args = {}) {
      const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      shell.calls.push({ command, args: sent });
      return handle(command, sent);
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
