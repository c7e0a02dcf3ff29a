// The real shell under Xvfb: window, asset protocol, policy, routes and the invoke bridge.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, removeHome, pageOrigin, repoRoot, type Launch } from "../lib/harness";

let app: Launch;

const invokeScript = `
  const [command, args, done] = arguments;
  window.__QUILLBRACE_IPC__.invoke(command, args)
    .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`;

function invoke(command: string, args: Record<string, unknown> = {}) {
  return app.session.executeAsync<{ ok: boolean; value?: unknown; error?: string }>(invokeScript, [command, args]);
}

beforeAll(async () => {
  app = await launch();
});
afterAll(async () => {
  await app?.stop();
  if (app) removeHome(app.home);
});

describe("window and page", () => {
  it("opens the window main at 1280 by 800 on the embedded page", async () => {
    const rect = await app.session.windowRect();
    expect([rect.width, rect.height]).toEqual([1280, 800]);
    expect(await app.session.url()).toMatch(new RegExp(`^${pageOrigin}/`));
    expect(await app.session.title()).toMatch(/quillBrace/);
  });

  it("runs the bundled scripts under the served policy", async () => {
    // The sign-in page only renders when the module script ran.
    expect(await app.session.findText("button[type=submit]")).toBe("Sign In");
  });

  it("embeds the page, the main bundle, the lazily loaded shell binding and one style sheet, each script by digest", async () => {
    expect(readdirSync(join(repoRoot, "dist")).sort()).toEqual(["assets", "index.html"]);
    const assets = readdirSync(join(repoRoot, "dist/assets"));
    const scripts = assets.filter((name) => name.endsWith(".js"));
    const page = readFileSync(join(repoRoot, "dist/index.html"), "utf8");
    expect(assets.filter((name) => name.endsWith(".css"))).toHaveLength(1);
    expect(scripts.filter((name) => page.includes(name))).toHaveLength(1);
    const chunk = scripts.find((name) => name.startsWith("shell-"));
    expect(chunk).toBeDefined();
    expect(page).not.toContain(chunk);

    const served = await app.session.executeAsync<{ policy: string; chunk: number }>(
      `const [chunk, done] = arguments;
       Promise.all([fetch("/"), fetch("/assets/" + chunk)])
         .then(([page, script]) => done({ policy: page.headers.get("content-security-policy"), chunk: script.status }));`,
      [chunk],
    );
    expect(served.policy.match(/'sha256-[A-Za-z0-9+/]+=*'/g)).toHaveLength(scripts.length);
    expect(served.chunk).toBe(200);
  });

  it("refuses an inline script whose digest the policy does not hold", async () => {
    const result = await app.session.executeAsync<{ ran: boolean; violated: string }>(`
      const done = arguments[0];
      let violated = "";
      document.addEventListener("securitypolicyviolation", (e) => { violated = e.violatedDirective; });
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true";
      document.body.appendChild(script);
      setTimeout(() => done({ ran: window.__inlineRan === true, violated }), 200);`);
    expect(result.ran).toBe(false);
    expect(result.violated).toMatch(/script-src/);
  });

  it("serves the page again for a history route on reload", async () => {
    await app.session.navigate(`${pageOrigin}/login`);
    await app.session.refresh();
    expect(await app.session.url()).toBe(`${pageOrigin}/login`);
    expect(await app.session.findText("button[type=submit]")).toBe("Sign In");
  });
});

describe("invoke bridge", () => {
  it("refuses commands outside the permission set and names without the prefix", async () => {
    expect(await invoke("plugin:fs|remove", { path: "/tmp/x" })).toEqual({
      ok: false,
      error: "Command plugin:fs|remove not allowed by ACL",
    });
    expect(await invoke("plugin:store", {})).toEqual({ ok: false, error: "Command plugin:store not allowed by ACL" });
    expect(await invoke("greet", {})).toEqual({ ok: false, error: "Command greet not found" });
  });

  it("answers the data directory for base directory 14", async () => {
    expect(await invoke("plugin:path|resolve_directory", { directory: 14 })).toEqual({ ok: true, value: app.dataDir });
  });

  it("round-trips a store to its file in the indented format", async () => {
    const rid = await invoke("plugin:store|load", { path: "e2e.json" });
    expect(rid.ok).toBe(true);
    expect(await invoke("plugin:store|set", { rid: rid.value, key: "answer", value: { n: 42, s: "ü" } })).toEqual({ ok: true, value: null });
    expect(await invoke("plugin:store|save", { rid: rid.value })).toEqual({ ok: true, value: null });
    expect(readFileSync(join(app.dataDir, "e2e.json"), "utf8")).toBe('{\n  "answer": {\n    "n": 42,\n    "s": "ü"\n  }\n}');
    expect(await invoke("plugin:store|get", { rid: rid.value, key: "answer" })).toEqual({ ok: true, value: [{ n: 42, s: "ü" }, true] });
    expect(await invoke("plugin:store|set", { rid: rid.value, key: "x" })).toEqual({
      ok: false,
      error: "invalid args `value` for command `set`: command set missing required key value",
    });
  });
});
