import Database from "better-sqlite3";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { signToken } from "../src/auth.js";
import type { RunningServer } from "../src/server.js";
import { ADMIN, login, OPERATOR, PASSWORD, REVIEWER, rpcClient, rpcError, SIGNING_KEY, start } from "./helpers.js";

const payloadOf = (token: string) => JSON.parse(Buffer.from(token.split(".")[1]!, "base64url").toString("utf8"));

describe("sign-in", () => {
  let server: RunningServer;
  beforeAll(async () => {
    server = await start({ tokenLifetimeSeconds: 3600 });
  });
  afterAll(() => server.close());

  it("answers a token whose payload expires after the configured lifetime, and the user", async () => {
    const before = Math.floor(Date.now() / 1000);
    const { status, body } = await login(server, OPERATOR);
    const after = Math.ceil(Date.now() / 1000);
    expect(status).toBe(200);
    const payload = payloadOf(body.token);
    expect(JSON.parse(Buffer.from(body.token.split(".")[0]!, "base64url").toString())).toEqual({ alg: "HS256", typ: "JWT" });
    expect(payload.exp).toBeGreaterThanOrEqual(before + 3600);
    expect(payload.exp).toBeLessThanOrEqual(after + 3600);
    expect(payload.exp - payload.iat).toBe(3600);
    expect(body.user).toMatchObject({ name: "Olivia Operator", email: OPERATOR, roles: ["operator"] });
    expect(typeof body.user.id).toBe("string");
  });

  it("accepts the address in any letter case", async () => {
    expect((await login(server, OPERATOR.toUpperCase())).status).toBe(200);
  });

  it.each([
    ["a wrong password", OPERATOR, "wrong"],
    ["an unknown address", "nobody@quillbrace.example", PASSWORD],
  ])("refuses %s with 401 and an error text", async (_case, email, password) => {
    const { status, body } = await login(server, email, password);
    expect(status).toBe(401);
    expect(body).toEqual({ error: "Invalid email or password" });
  });

  it.each([
    ["not JSON", "{email:"],
    ["no password", JSON.stringify({ email: OPERATOR })],
    ["a list", "[]"],
    ["a number as email", JSON.stringify({ email: 5, password: "x" })],
  ])("refuses a body that is %s with 400 and an error text", async (_case, body) => {
    const res = await fetch(`${server.url}/api/auth/desktop-login`, { method: "POST", body, headers: { "Content-Type": "application/json" } });
    expect(res.status).toBe(400);
    const json = (await res.json()) as { error: string };
    expect(json.error).toMatch(/sign-in request/i);
  });

  it("answers 405 for a GET of the sign-in address", async () => {
    const res = await fetch(`${server.url}/api/auth/desktop-login`);
    expect(res.status).toBe(405);
    expect(await res.json()).toHaveProperty("error");
  });
});

describe("bearer tokens on the procedures", () => {
  let server: RunningServer;
  beforeAll(async () => {
    server = await start();
  });
  afterAll(() => server.close());

  const forge = (claims: Record<string, unknown>, key = SIGNING_KEY) => signToken(claims as never, key);

  it.each([
    ["no token", () => null],
    ["an expired token", (sub: string) => forge({ sub, name: "x", roles: [], iat: 1, exp: Math.floor(Date.now() / 1000) - 1 })],
    ["a token signed with another key", (sub: string) => forge({ sub, name: "x", roles: [], iat: 1, exp: 9e9 }, "z".repeat(48))],
    ["a token for a user that does not exist", () => forge({ sub: "ghost", name: "x", roles: [], iat: 1, exp: 9e9 })],
    [
      "an unsigned token",
      (sub: string) =>
        `${Buffer.from(JSON.stringify({ alg: "none", typ: "JWT" })).toString("base64url")}.${Buffer.from(JSON.stringify({ sub, exp: 9e9 })).toString("base64url")}.`,
    ],
    ["garbage", () => "not-a-token"],
  ])("refuses %s with UNAUTHORIZED and status 401", async (_case, make) => {
    const { body } = await login(server, OPERATOR);
    const client = rpcClient(server, make(body.user.id));
    expect(await rpcError(client.catalog.listPlants.query())).toMatchObject({ code: "UNAUTHORIZED", httpStatus: 401 });

    const raw = await fetch(`${server.url}/api/trpc/catalog.listPlants`, {
      headers: make(body.user.id) ? { Authorization: `Bearer ${make(body.user.id)}` } : {},
    });
    expect(raw.status).toBe(401);
  });

  // Each decodes to the same signature bytes as the real one; only its exact text is taken.
  it.each([
    ["padding appended", (t: string) => `${t}==`],
    ["one padding character appended", (t: string) => `${t}=`],
    ["a stray character appended", (t: string) => `${t}!`],
    ["the signature in plain base64", (t: string) => t.replace(/[^.]+$/, (sig) => Buffer.from(sig, "base64url").toString("base64"))],
  ])("refuses a valid token with %s", async (_case, tamper) => {
    const { body } = await login(server, OPERATOR);
    const tampered = tamper(body.token);
    expect(tampered).not.toBe(body.token);
    const refused = await rpcError(rpcClient(server, tampered).catalog.listPlants.query());
    expect(refused).toMatchObject({ code: "UNAUTHORIZED", message: "Invalid token signature" });
  });

  it("reports an expired token as such", async () => {
    const { body } = await login(server, OPERATOR);
    const expired = forge({ sub: body.user.id, name: "x", roles: [], iat: 1, exp: 1000 });
    expect((await rpcError(rpcClient(server, expired).catalog.listMachines.query())).message).toMatch(/expired/i);
  });

  it("accepts the token of a sign-in", async () => {
    const { body } = await login(server, REVIEWER);
    await expect(rpcClient(server, body.token).catalog.listPlants.query()).resolves.toEqual([]);
  });
});

describe("what is kept on disk", () => {
  let dir: string;
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "qb-auth-"));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it("keeps passwords only as salted hashes and a generated key readable by its owner alone", async () => {
    const first = await start({ dataDir: dir, dbPath: undefined, signingKey: undefined });
    const { body } = await login(first, ADMIN);
    await first.close();

    const keyFile = join(dir, "signing.key");
    expect(statSync(keyFile).mode & 0o777).toBe(0o600);
    expect(readFileSync(keyFile, "utf8").length).toBeGreaterThanOrEqual(32);

    const db = new Database(join(dir, "quillbrace.db"), { readonly: true });
    const hashes = db.prepare("SELECT password_hash FROM users WHERE password_hash IS NOT NULL").all() as { password_hash: string }[];
    db.close();
    expect(hashes).toHaveLength(3);
    for (const { password_hash } of hashes) {
      expect(password_hash).toMatch(/^scrypt\$/);
      expect(password_hash).not.toContain(PASSWORD);
    }
    expect(new Set(hashes.map((h) => h.password_hash)).size).toBe(3);

    // A restart reuses the key, so an earlier token stays valid.
    const second = await start({ dataDir: dir, dbPath: undefined, signingKey: undefined });
    await expect(rpcClient(second, body.token).catalog.listPlants.query()).resolves.toEqual([]);
    await second.close();
  });

  it("takes a changed demo password at the next start", async () => {
    const server = await start({ dataDir: dir, dbPath: undefined, signingKey: undefined, demoPassword: "another-one" });
    expect((await login(server, ADMIN, PASSWORD)).status).toBe(401);
    expect((await login(server, ADMIN, "another-one")).status).toBe(200);
    await server.close();
  });
});
