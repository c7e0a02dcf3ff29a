// Closing the window saves every open store, even a change the page never saved.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, expect, it } from "vitest";
import { launch, removeHome, type Launch } from "../lib/harness";

let app: Launch | undefined;

afterAll(async () => {
  await app?.stop();
  if (app) removeHome(app.home);
});

it("writes an unsaved change when the window closes", async () => {
  app = await launch();
  const file = join(app.dataDir, "exit.json");
  const stored = await app.session.executeAsync<unknown>(`const done = arguments[0];
    const ipc = window.__QUILLBRACE_IPC__;
    (async () => {
      const rid = await ipc.invoke("plugin:store|load", { path: "exit.json", options: { autoSave: false } });
      await ipc.invoke("plugin:store|set", { rid, key: "draft", value: "unsent" });
      return rid;
    })().then(done, (e) => done(String(e)));`);
  expect(typeof stored).toBe("number");
  expect(existsSync(file)).toBe(false);
  await app.session.closeWindow().catch(() => undefined);
  for (let attempt = 0; attempt < 50 && !existsSync(file); attempt++) await new Promise((r) => setTimeout(r, 100));
  expect(readFileSync(file, "utf8")).toBe('{\n  "draft": "unsent"\n}');
});
