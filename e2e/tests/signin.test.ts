// Signing in from the real window against the stand-in server on the development port: the
// token reaches auth.json only in its protected form, and the next start restores the sign-in.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startServer, type RunningServer } from "../../server/src/server";
import { launch, removeHome, pageOrigin, type Launch } from "../lib/harness";

let server: RunningServer;
let app: Launch | undefined;
let home: string | undefined;

beforeAll(async () => {
  // The permission set admits the local development server on port 3000 only.
  server = await startServer({ host: "127.0.0.1", port: 3000, dbPath: ":memory:" });
});
afterAll(async () => {
  await app?.stop();
  if (home) removeHome(home);
  await server?.close();
});

it("signs in, keeps the token protected and restores the sign-in at the next start", async () => {
  app = await launch();
  home = app.home;
  const { session } = app;
  await session.waitForUrl((url) => url === `${pageOrigin}/login`);
  await session.type("#signin-email", "operator@quillbrace.example");
  await session.type("#signin-password", "demo1234");
  await session.click("button[aria-expanded]");
  await session.type("input[aria-label=Server]", "\uE003".repeat(60) + "http://localhost:3000");
  await session.click("button[type=submit]");
  await session
    .waitForUrl((url) => url === `${pageOrigin}/dashboard`)
    .catch(async (failure) => {
      const alert = await session.findText("[role=alert]", 100).catch(() => "no message");
      throw new Error(`${String(failure)}; the page says: ${alert}`);
    });

  const stored = JSON.parse(readFileSync(join(app.dataDir, "auth.json"), "utf8"));
  expect(stored.apiBaseUrl).toBe("http://localhost:3000");
  expect(stored.user.email).toBe("operator@quillbrace.example");
  expect(typeof stored.token).toBe("string");
  // Never the bearer token itself: a JWT is three base64url parts.
  expect(stored.token).not.toMatch(/^[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+$/);
  expect(readFileSync(join(app.dataDir, "auth.json"), "utf8")).not.toContain("eyJ");

  await app.stop();
  app = await launch({ home });
  await app.session.waitForUrl((url) => url === `${pageOrigin}/dashboard`);
});

it("reports a server outside the permission set as unreachable", async () => {
  await app?.stop();
  app = await launch({ home });
  const { session } = app;
  await session.execute("localStorage.clear()");
  // Sign out by dropping the stored sign-in, then try another port.
  await session.executeAsync(`const done = arguments[0];
    const ipc = window.__QUILLBRACE_IPC__;
    ipc.invoke("plugin:store|load", { path: "auth.json" })
      .then((rid) => ipc.invoke("plugin:store|delete", { rid, key: "token" }).then(() => ipc.invoke("plugin:store|save", { rid })))
      .then(() => done(null), (e) => done(String(e)));`);
  await session.navigate(`${pageOrigin}/login`);
  await session.type("#signin-email", "operator@quillbrace.example");
  await session.type("#signin-password", "demo1234");
  await session.click("button[aria-expanded]");
  await session.type("input[aria-label=Server]", "\uE003".repeat(60) + "http://localhost:3001");
  await session.click("button[type=submit]");
  const alert = await session.findText("[role=alert]", 10_000);
  expect(alert).toBe("Cannot reach server at http://localhost:3001 — network error");
});
