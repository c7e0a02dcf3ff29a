// A page of another origin can call nothing: the window never leaves the app's origin, whatever
// the page does to leave it, and a frame of another origin (a sandboxed one here, holding this
// run's key) is refused on every transport.
import { existsSync, readdirSync } from "node:fs";
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, pageOrigin, removeHome, type Launch } from "../lib/harness";

const key = "e2e-origin-test-key!";

// What a page of another origin would do with the key, on every transport it can find.
const attack = (dataDir: string, report: string) => `
  const dataDir = ${JSON.stringify(dataDir)};
  const headers = (name) => ({ "Content-Type": "application/json", "X-QB-Callback": String(Math.random() * 1e9 | 0),
                               "X-QB-Error": String(Math.random() * 1e9 | 0), "X-QB-Invoke-Key": ${JSON.stringify(key)} });
  const mkdir = (via) => JSON.stringify({ path: dataDir + "/made-by-" + via, options: { recursive: true } });
  const outcome = {};
  const settle = (p) => Promise.race([p.then((v) => "answered: " + String(v), (e) => "failed: " + String(e)),
                                      new Promise((r) => setTimeout(() => r("no answer"), 1500))]);
  outcome.scheme = await settle(fetch("ipc://localhost/" + encodeURIComponent("plugin:fs|mkdir"),
                                      { method: "POST", headers: headers(), body: mkdir("scheme") }).then((r) => r.text()));
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillbrace;
  outcome.channel = handler ? await settle(handler.postMessage({ command: "plugin:fs|mkdir", headers: headers(),
                                                                  body: mkdir("channel"), bodyEncoding: "text" }))
                            : "no channel";
  let side = window.__QUILLBRACE_SIDE__;
  try { side = side || parent.__QUILLBRACE_SIDE__; } catch (_) {}
  outcome.side = side ? await settle(side.invoke("plugin:fs|mkdir", JSON.stringify(headers()), mkdir("side")))
                      : "no side object";
  outcome.bridge = typeof window.__QUILLBRACE_IPC__;
  ${report}
`;

describe("calls from another origin", () => {
  let app: Launch;
  let server: Server;
  let remote: string;
  const hits: string[] = [];

  beforeAll(async () => {
    server = createServer((request: IncomingMessage, response) => {
      hits.push(`${request.method} ${request.url}`);
      if (request.url?.startsWith("/redirect")) {
        // A slow redirect back to the app: the race the view's pending address lost.
        setTimeout(() => response.writeHead(302, { Location: `${pageOrigin}/` }).end(), 500);
        return;
      }
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(`<script>(async () => { ${attack("/tmp/none", "")} })()</script>`);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    remote = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    app = await launch({ hostArgs: [`--invoke-key=${key}`] });
  });
  afterAll(async () => {
    await app?.stop();
    if (app) removeHome(app.home);
    server?.close();
  });

  const madeFolders = () => (existsSync(app.dataDir) ? readdirSync(app.dataDir).filter((n) => n.startsWith("made-by-")) : []);

  it("stays on the app's page when a link, a redirect, a script, a form or a new window would leave it", async () => {
    await app.session.execute(
      `const a = document.createElement("a");
       a.id = "away"; a.href = arguments[0] + "/page"; a.textContent = "away";
       document.body.prepend(a);`,
      [remote],
    );
    await app.session.click("#away");
    await app.session.executeAsync(
      `const [remote, done] = arguments;
       location.href = remote + "/redirect";
       setTimeout(() => { window.open(remote + "/opened"); }, 100);
       setTimeout(() => {
         const form = document.createElement("form");
         form.method = "POST"; form.action = remote + "/posted";
         document.body.append(form);
         form.submit();
       }, 200);
       setTimeout(() => location.replace(remote + "/replaced"), 300);
       setTimeout(done, 1500);`,
      [remote],
    );
    await new Promise((r) => setTimeout(r, 1000));
    expect(hits).toEqual([]);
    expect(await app.session.url()).toMatch(new RegExp(`^${pageOrigin}/`));
    // The page is still the app's, with a working bridge.
    const dir = await app.session.executeAsync<string>(
      `const done = arguments[arguments.length - 1];
       window.__QUILLBRACE_IPC__.invoke("plugin:path|resolve_directory", { directory: 14 }).then(done, (e) => done(String(e)));`,
    );
    expect(dir).toBe(app.dataDir);
    expect(madeFolders()).toEqual([]);
  });

  it("refuses a sandboxed frame that holds the key on every transport", async () => {
    // The policy keeps inline script out of the frame; the driver runs it there instead.
    await app.session.execute(
      `const frame = document.createElement("iframe");
       frame.id = "sandboxed";
       frame.setAttribute("sandbox", "allow-scripts");
       frame.srcdoc = "<p>sandboxed</p>";
       document.body.append(frame);`,
    );
    await new Promise((r) => setTimeout(r, 300));
    await app.session.switchToFrame("#sandboxed");
    let outcome: Record<string, string>;
    try {
      outcome = await app.session.executeAsync<Record<string, string>>(
        `const done = arguments[arguments.length - 1];
         (async () => { ${attack(app.dataDir, "return { origin: window.origin, ...outcome };")} })().then(done, (e) => done({ thrown: String(e) }));`,
      );
    } finally {
      await app.session.switchToTop();
    }
    expect(outcome).toMatchObject({ origin: "null", channel: "no channel", side: "no side object", bridge: "undefined" });
    // The scheme's answer goes to the app's origin only, so the frame sees a failed fetch; what
    // matters is that nothing ran.
    expect(outcome.scheme).not.toMatch(/^answered: null/);
    await new Promise((r) => setTimeout(r, 500));
    expect(madeFolders()).toEqual([]);
  });

  it("lets the app's own page make the same call", async () => {
    // With the same key: the refusals above are the caller's origin's doing.
    const made = await app.session.executeAsync<string>(
      `const [dataDir, done] = arguments;
       window.__QUILLBRACE_IPC__.invoke("plugin:fs|mkdir", { path: dataDir + "/made-by-app", options: { recursive: true } })
         .then(() => done("made"), (e) => done(String(e)));`,
      [app.dataDir],
    );
    expect(made).toBe("made");
    expect(existsSync(join(app.dataDir, "made-by-app"))).toBe(true);
  });
});
