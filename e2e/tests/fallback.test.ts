// When the IPC scheme cannot be used, calls go through the web view's message channel with the
// same answers, and a call is never run twice.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launch, removeHome, type Launch } from "../lib/harness";

let app: Launch;

beforeAll(async () => {
  // Without the side channel, which would otherwise carry every call.
  app = await launch({ hostArgs: ["--fail-ipc-scheme", "--no-web-extension"] });
});
afterAll(async () => {
  await app?.stop();
  if (app) removeHome(app.home);
});

it("answers through the message channel once the scheme fails", async () => {
  const result = await app.session.executeAsync<{ dir: unknown; refused: string; transport: string; bytes: number }>(`
    const done = arguments[0];
    const ipc = window.__QUILLBRACE_IPC__;
    (async () => {
      const dir = await ipc.invoke("plugin:path|resolve_directory", { directory: 14 });
      const refused = await ipc.invoke("plugin:fs|remove", { path: "/x" }).catch(String);
      await ipc.invoke("plugin:fs|mkdir", { path: "chan", options: { baseDir: 14, recursive: true } });
      await ipc.invoke("plugin:fs|write_text_file", new TextEncoder().encode("über"),
                       { headers: { path: encodeURIComponent("chan/a.txt"), options: JSON.stringify({ baseDir: 14 }) } });
      const bytes = await ipc.invoke("plugin:fs|read_text_file", { path: "chan/a.txt", options: { baseDir: 14 } });
      done({ dir, refused, transport: ipc.transport, bytes: bytes.byteLength });
    })().catch((e) => done({ dir: String(e) }));`);
  expect(result).toEqual({
    dir: app.dataDir,
    refused: "Command plugin:fs|remove not allowed by ACL",
    transport: "channel",
    bytes: 5,
  });
  expect(readFileSync(join(app.dataDir, "chan/a.txt"), "utf8")).toBe("über");
});
