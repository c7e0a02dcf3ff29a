import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { loadSettings, SettingsError } from "../src/settings.js";
import { login, rpcClient, rpcError, signedIn, start } from "./helpers.js";

const emails = (env: NodeJS.ProcessEnv) => loadSettings(env).demoUsers.map((u) => [u.email, u.name]);

describe("the demo accounts of QB_DEMO_USERS", () => {
  it.each([
    ["unset", undefined, [["operator@quillbrace.example", "Olivia Operator"], ["reviewer@quillbrace.example", "Ravi Reviewer"], ["admin@quillbrace.example", "Ada Admin"]]],
    ["one address", "ann@example.test", [["ann@example.test", "Olivia Operator"]]],
    ["two, with blanks around them", " ann@example.test , bob@example.test,", [["ann@example.test", "Olivia Operator"], ["bob@example.test", "Ravi Reviewer"]]],
  ])("makes the accounts of the list, %s", (_case, value, expected) => {
    expect(emails(value === undefined ? {} : { QB_DEMO_USERS: value })).toEqual(expected);
  });

  it.each([
    ["not an address", "ann", /"ann" is not an e-mail address/],
    ["an address twice", "ann@example.test,ANN@example.test", /twice/],
    ["four addresses", "a@x.test,b@x.test,c@x.test,d@x.test", /4 addresses; the demo has 3 accounts/],
  ])("refuses a list with %s", (_case, value, message) => {
    expect(() => loadSettings({ QB_DEMO_USERS: value })).toThrow(SettingsError);
    expect(() => loadSettings({ QB_DEMO_USERS: value })).toThrow(message);
  });

  it("lets the listed address sign in, and no other", async () => {
    const server = await start({ demoUsers: loadSettings({ QB_DEMO_USERS: "ann@example.test" }).demoUsers });
    try {
      expect((await login(server, "ann@example.test")).status).toBe(200);
      expect((await login(server, "operator@quillbrace.example")).status).toBe(401);
    } finally {
      await server.close();
    }
  });
});

describe("a restart with another QB_DEMO_USERS on the same data folder", () => {
  it("retires the accounts no longer listed: no sign-in, no token, no reviewer; listing one again brings it back", async () => {
    const dataDir = mkdtempSync(join(tmpdir(), "qb-demo-users-"));
    const onData = (list: string) => ({ dataDir, dbPath: undefined, signingKey: undefined, demoUsers: loadSettings({ QB_DEMO_USERS: list }).demoUsers });
    const lines: string[] = [];
    try {
      const first = await start(onData(""));
      const earlier = await login(first, "operator@quillbrace.example");
      expect(earlier.status).toBe(200);
      await first.close();

      const second = await start({ ...onData("ann@probe.example"), log: (line) => lines.push(line) });
      try {
        expect((await login(second, "ann@probe.example")).status).toBe(200);
        for (const gone of ["operator@quillbrace.example", "reviewer@quillbrace.example", "admin@quillbrace.example"]) {
          expect((await login(second, gone)).status).toBe(401);
        }
        expect(await rpcError(rpcClient(second, earlier.body.token).catalog.listPlants.query())).toMatchObject({ code: "UNAUTHORIZED" });
        const ann = await signedIn(second, "ann@probe.example");
        const reviewers = await ann.client.catalog.listReviewers.query({ excludeUserId: ann.user.id });
        expect(reviewers.map((r) => r.email)).toEqual([]);
        expect(lines).toContain("sign-in accounts no longer listed, retired: operator@quillbrace.example, reviewer@quillbrace.example, admin@quillbrace.example");
      } finally {
        await second.close();
      }

      const third = await start(onData("operator@quillbrace.example"));
      try {
        expect((await login(third, "operator@quillbrace.example")).status).toBe(200);
        expect((await login(third, "ann@probe.example")).status).toBe(401);
      } finally {
        await third.close();
      }
    } finally {
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});

describe("the port", () => {
  // The development server's port that `make` passes to the client's build and to the server.
  const makefilePort = Number(/^QB_DEV_SERVER_PORT \?= (\d+)$/m.exec(readFileSync(new URL("../../Makefile", import.meta.url), "utf8"))![1]);

  it.each([
    ["neither setting: the Makefile's development port", {}, makefilePort],
    ["the development port of the build", { QB_DEV_SERVER_PORT: "8123" }, 8123],
    ["QB_PORT over the development port", { QB_DEV_SERVER_PORT: "8123", QB_PORT: "0" }, 0],
  ])("is %s", (_case, env, port) => {
    expect(loadSettings(env).port).toBe(port);
  });

  it.each([["0"], ["65536"], ["30o0"]])("refuses the development port %s", (value) => {
    expect(() => loadSettings({ QB_DEV_SERVER_PORT: value })).toThrow(/QB_DEV_SERVER_PORT must be/);
  });
});

describe("the start-up log", () => {
  // The server as `make run` starts it, until it has written its start-up lines.
  async function startupLog(env: NodeJS.ProcessEnv): Promise<string> {
    const dataDir = mkdtempSync(join(tmpdir(), "qb-settings-test-"));
    const child = spawn(process.execPath, ["--import", "tsx", "main.ts"], {
      cwd: fileURLToPath(new URL("..", import.meta.url)),
      env: { ...process.env, QB_PORT: "0", QB_DATA_DIR: dataDir, QB_DEMO_USERS: "", ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    try {
      return await new Promise<string>((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (chunk: Buffer) => {
          out += chunk.toString();
          if (out.includes("admin@quillbrace.example")) resolve(out);
        });
        child.stderr.on("data", (chunk: Buffer) => (out += chunk.toString()));
        child.once("exit", (code) => reject(new Error(`the server ended (${code}): ${out}`)));
      });
    } finally {
      child.kill("SIGKILL");
      rmSync(dataDir, { recursive: true, force: true });
    }
  }

  it.each([
    ["the built-in password, which the sign-in page shows anyway", undefined, 'demo users (password "demo1234")'],
    ["a password set in the environment, by where it was set", "s3cret-Ahm5", "demo users (password set through QB_DEMO_PASSWORD)"],
  ])("names %s", async (_case, password, line) => {
    const log = await startupLog({ QB_DEMO_PASSWORD: password ?? "" });
    expect(log).toContain(line);
    if (password !== undefined) expect(log).not.toContain(password);
  });
});
