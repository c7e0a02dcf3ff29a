// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { buildSettingsFrom } from "../../build-settings";
import { startServer } from "../../../server/src/server";
import { loadSettings } from "../../../server/src/settings";

// The list `make run` passes to both the page's build and the server.
const makefileDefault = /^QB_DEMO_USERS \?= (.*)$/m.exec(readFileSync(new URL("../../../Makefile", import.meta.url), "utf8"))![1]!;

async function signIn(url: string, email: string, password: string) {
  const res = await fetch(`${url}/api/auth/desktop-login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password }),
  });
  return res.status;
}

describe("the demo accounts on the sign-in page", () => {
  it.each([
    ["the Makefile's list", makefileDefault],
    ["one address", "ann@example.test"],
    ["two addresses with blanks", " ann@example.test , bob@example.test "],
  ])("are the accounts the server makes from the same setting: %s", async (_case, list) => {
    const env = { QB_DEMO_USERS: list, QB_DEMO_PASSWORD: "page-and-server-pw" };
    const page = buildSettingsFrom(env);
    const settings = loadSettings(env);
    expect(settings.demoUsers.map((u) => u.email)).toEqual(page.demoUsers);
    const server = await startServer({ ...settings, host: "127.0.0.1", port: 0, dataDir: "", dbPath: ":memory:", signingKey: "k".repeat(48), readers: 1, log: () => {} });
    try {
      for (const email of page.demoUsers) expect(await signIn(server.url, email, page.demoPassword)).toBe(200);
      if (!page.demoUsers.includes("operator@quillbrace.example")) {
        expect(await signIn(server.url, "operator@quillbrace.example", page.demoPassword)).toBe(401);
      }
    } finally {
      await server.close();
    }
  });

  it("match the server's own accounts when the server is started without the setting", () => {
    expect(loadSettings({}).demoUsers.map((u) => u.email)).toEqual(buildSettingsFrom({ QB_DEMO_USERS: makefileDefault }).demoUsers);
  });

  it("are none when the build has no list, and a list the server would refuse stops the build too", () => {
    expect(buildSettingsFrom({}).demoUsers).toEqual([]);
    expect(() => buildSettingsFrom({ QB_DEMO_USERS: "ann" })).toThrow(/not an e-mail address/);
    expect(() => loadSettings({ QB_DEMO_USERS: "ann" })).toThrow(/not an e-mail address/);
  });
});
