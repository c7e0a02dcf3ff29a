// The web-process side channel: the bridge uses it when the extension is loaded, it answers
// exactly what the IPC scheme and the message channel answer, and the page cannot use it
// without the run's key or from a subframe.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, removeHome, withoutExtension, type Launch } from "../lib/harness";

const transports = ["side", "scheme", "channel"] as const;
// Below and above the size from which bytes travel in a memfd, and none at all.
const sizes = { small: 5, large: 3 * 1024 * 1024 + 7, empty: 0 };
const pattern = (size: number) => Buffer.from(Array.from({ length: size }, (_, i) => (i * 131 + 17) & 255));
const sha256 = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

// Runs `body` in the page with `ipc` bound to the bridge; answers what it returns.
function inPage<T>(app: Launch, body: string, args: unknown[] = []): Promise<T> {
  return app.session.executeAsync<T>(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const ipc = window.__QUILLBRACE_IPC__;
     const hex = async (buffer) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", buffer)),
                                             (b) => b.toString(16).padStart(2, "0")).join("");
     (async () => { ${body} })().then(done, (e) => done({ failed: String(e) }));`,
    args,
  );
}

describe.skipIf(withoutExtension)("with the web-process extension", () => {
  let app: Launch;
  beforeAll(async () => {
    app = await launch();
    mkdirSync(app.dataDir, { recursive: true });
    for (const [name, size] of Object.entries(sizes)) writeFileSync(join(app.dataDir, `${name}.bin`), pattern(size));
  });
  afterAll(async () => {
    await app?.stop();
    if (app) removeHome(app.home);
  });

  it("carries every call by default, also after calls that failed", async () => {
    const answer = await inPage<{ transport: string; dir: string; failed: string[] }>(
      app,
      `const failed = [];
       for (const command of ["plugin:fs|remove", "plugin:fs|read_file\u0000junk", "plugin:fs|read_file"])
         failed.push(await ipc.invoke(command, {}).then(() => "answered", String));
       const dir = await ipc.invoke("plugin:path|resolve_directory", { directory: 14 });
       return { transport: ipc.transport, dir, failed };`,
    );
    expect(answer).toEqual({
      transport: "side",
      dir: app.dataDir,
      failed: [
        "Command plugin:fs|remove not allowed by ACL",
        "Command plugin:fs|read_file\u0000junk not allowed by ACL",
        "invalid args `path` for command `read_file`: command read_file missing required key path",
      ],
    });
  });

  it("answers byte-identical results and the same failure texts on every channel", async () => {
    const answer = await inPage<Record<string, unknown>>(
      app,
      `const [dataDir, names, transports] = args;
       const out = {};
       for (const via of transports) {
         const files = {};
         for (const name of names) {
           const bytes = await ipc.invokeVia(via, "plugin:fs|read_file", { path: dataDir + "/" + name + ".bin" });
           files[name] = [bytes instanceof ArrayBuffer, bytes.byteLength, await hex(bytes)];
         }
         out[via] = {
           files,
           dir: await ipc.invokeVia(via, "plugin:path|resolve_directory", { directory: 14 }),
           refused: await ipc.invokeVia(via, "plugin:fs|remove", { path: "/x" }).catch(String),
           withNul: await ipc.invokeVia(via, "plugin:fs|read_file\u0000junk", {}).catch(String),
           invalid: await ipc.invokeVia(via, "plugin:fs|read_file", {}).catch(String),
           missing: await ipc.invokeVia(via, "plugin:fs|read_file", { path: dataDir + "/none" }).catch(String),
         };
       }
       return out;`,
      [app.dataDir, Object.keys(sizes), transports],
    );
    const files = Object.fromEntries(
      Object.entries(sizes).map(([name, size]) => [name, [true, size, sha256(pattern(size))]]),
    );
    const expected = {
      files,
      dir: app.dataDir,
      refused: "Command plugin:fs|remove not allowed by ACL",
      withNul: "Command plugin:fs|read_file\u0000junk not allowed by ACL",
      invalid: "invalid args `path` for command `read_file`: command read_file missing required key path",
      missing: (answer.side as { missing: string }).missing,
    };
    expect((answer.side as { missing: string }).missing).toContain("No such file or directory");
    for (const via of transports) expect(answer[via], via).toEqual(expected);
  });

  it("writes raw request bodies unchanged on every channel", async () => {
    const answer = await inPage<unknown>(
      app,
      `const [size, transports] = args;
       const body = new Uint8Array(size + 2);
       for (let i = 0; i < body.length; i++) body[i] = (i * 131 + 17) & 255;
       for (const via of transports) {
         // A view into a larger buffer: only its own bytes travel.
         await ipc.invokeVia(via, "plugin:fs|write_text_file", body.subarray(1, size + 1), {
           headers: { path: encodeURIComponent("written-" + via + ".bin"), options: JSON.stringify({ baseDir: 14 }) } });
       }
       return "ok";`,
      [sizes.large, transports],
    );
    expect(answer).toBe("ok");
    const expected = sha256(pattern(sizes.large + 2).subarray(1, sizes.large + 1));
    for (const via of transports) expect(sha256(readFileSync(join(app.dataDir, `written-${via}.bin`))), via).toBe(expected);
  });

  it("keeps its object fixed, out of subframes, and useless without the run's key", async () => {
    const answer = await inPage<Record<string, unknown>>(
      app,
      `const side = window.__QUILLBRACE_SIDE__;
       const descriptor = Object.getOwnPropertyDescriptor(window, "__QUILLBRACE_SIDE__");
       try { window.__QUILLBRACE_SIDE__ = {}; } catch (_) {}
       try { delete window.__QUILLBRACE_SIDE__; } catch (_) {}
       const frame = document.createElement("iframe");
       document.body.appendChild(frame);
       await new Promise((r) => setTimeout(r, 200));
       const inFrame = typeof frame.contentWindow.__QUILLBRACE_SIDE__;
       frame.remove();
       const headers = JSON.stringify({ "Content-Type": "application/json", "X-QB-Callback": "1", "X-QB-Error": "2",
                                        "X-QB-Invoke-Key": "00000000000000000000" });
       const call = side.invoke("plugin:fs|mkdir", headers,
                                JSON.stringify({ path: "no-key", options: { baseDir: 14, recursive: true } }));
       const outcome = await Promise.race([call.then(() => "answered", () => "refused"),
                                           new Promise((r) => setTimeout(() => r("no answer"), 1000))]);
       const badBody = (() => { try { side.invoke("plugin:path|resolve_directory", "{}", 42); return "accepted"; }
                                catch (e) { return e.name; } })();
       return { writable: descriptor.writable, configurable: descriptor.configurable,
                same: window.__QUILLBRACE_SIDE__ === side, inFrame, outcome, badBody };`,
    );
    expect(answer).toMatchObject({ writable: false, configurable: false, same: true, inFrame: "undefined", badBody: "TypeError" });
    expect(answer.outcome).not.toBe("answered");
    expect(existsSync(join(app.dataDir, "no-key"))).toBe(false);
  });
});

describe("without the web-process extension", () => {
  let app: Launch;
  beforeAll(async () => {
    app = await launch({ hostArgs: ["--no-web-extension"] });
  });
  afterAll(async () => {
    await app?.stop();
    if (app) removeHome(app.home);
  });

  it("keeps to the IPC scheme and never uses an object the page defines in its place", async () => {
    const answer = await inPage<Record<string, unknown>>(
      app,
      `let used = false;
       window.__QUILLBRACE_SIDE__ = { invoke() { used = true; return new Promise(() => {}); } };
       const dir = await ipc.invoke("plugin:path|resolve_directory", { directory: 14 });
       const forced = await ipc.invokeVia("side", "plugin:path|resolve_directory", { directory: 14 }).catch(String);
       return { dir, used, transport: ipc.transport, forced };`,
    );
    expect(answer).toEqual({
      dir: app.dataDir,
      used: false,
      transport: "scheme",
      forced: "the side channel is not available",
    });
  });
});

// Page script that replaces what the bridge's transports consult must never see the run's key.
describe("the run's key", () => {
  const key = "e2e-side-test-key-01";
  let app: Launch;
  beforeAll(async () => {
    app = await launch({ hostArgs: [`--invoke-key=${key}`] });
  });
  afterAll(async () => {
    await app?.stop();
    if (app) removeHome(app.home);
  });

  it("stays out of reach of prototypes and listeners the page replaces or adds", async () => {
    const via = withoutExtension ? ["scheme", "channel"] : transports;
    // Each route installs itself (recording what it sees in `seen`) and answers how to remove it.
    const routes = {
      // First, before any call has set up the message channel's port.
      "a message listener on the window that takes the relay's port": `
        const take = (event) => { for (const port of event.ports) {
          port.addEventListener("message", (m) => seen.push(JSON.stringify(m.data))); port.start(); } };
        window.addEventListener("message", take, true);
        return () => window.removeEventListener("message", take, true);`,
      "a setter for the key's header on Object.prototype": `
        Object.defineProperty(Object.prototype, "x-qb-invoke-key", { configurable: true, set(v) { seen.push(String(v)); } });
        return () => delete Object.prototype["x-qb-invoke-key"];`,
      "Object.prototype.toJSON": `
        Object.prototype.toJSON = function () { seen.push(...Object.values(this).map(String)); return this; };
        return () => delete Object.prototype.toJSON;`,
      "a getter on Object.prototype that fetch reads from its options": `
        Object.defineProperty(Object.prototype, "cache", { configurable: true, get() {
          if (this.headers) seen.push(...Object.values(this.headers).map(String)); return undefined; } });
        return () => delete Object.prototype.cache;`,
      "an iterator on Object.prototype that fetch reads from its headers": `
        Object.prototype[Symbol.iterator] = function* () {
          for (const name of Object.keys(this)) { seen.push(String(this[name])); yield [name, String(this[name])]; } };
        return () => delete Object.prototype[Symbol.iterator];`,
      "a replaced MessagePort.prototype.postMessage": `
        const post = MessagePort.prototype.postMessage;
        MessagePort.prototype.postMessage = function (...args) { seen.push(JSON.stringify(args[0])); return post.apply(this, args); };
        return () => { MessagePort.prototype.postMessage = post; };`,
    };
    const installers = Object.entries(routes).map(([route, body]) => `${JSON.stringify(route)}: (seen) => {${body}}`);
    const answer = await inPage<Record<string, Record<string, unknown>>>(
      app,
      `const [key, transports] = args;
       const routes = { ${installers.join(",\n")} };
       const out = {};
       for (const [route, install] of Object.entries(routes)) {
         const seen = [];
         const remove = install(seen);
         const answers = {};
         try {
           for (const via of transports)
             answers[via] = await Promise.race([
               ipc.invokeVia(via, "plugin:path|resolve_directory", { directory: 14 }).catch((e) => "failed: " + e),
               new Promise((r) => setTimeout(() => r("no answer"), 1500))]);
         } finally {
           remove();
         }
         out[route] = { answers, leaked: seen.filter((text) => text.includes(key)) };
       }
       return out;`,
      [key, via],
    );
    const expected = { answers: Object.fromEntries(via.map((name) => [name, app.dataDir])), leaked: [] };
    for (const route of Object.keys(routes)) expect(answer[route], route).toEqual(expected);
  });
});
