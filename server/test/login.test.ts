import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { RunningServer } from "../src/server.js";
import { login, OPERATOR, PASSWORD, signedIn, start } from "./helpers.js";

// Every password check of a sign-in, with the stored hash it was made against.
const checks = vi.hoisted(() => [] as string[]);
vi.mock("../src/auth.js", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/auth.js")>();
  return {
    ...real,
    verifyPassword: (password: string, stored: string) => {
      checks.push(stored);
      return real.verifyPassword(password, stored);
    },
  };
});

const costOf = (hash: string) => hash.split("$").slice(0, 4).join("$");

describe("sign-in of an address that has no password", () => {
  let server: RunningServer;
  let operatorHash: string;
  beforeAll(async () => {
    server = await start();
    const { client } = await signedIn(server);
    await client.catalog.importDemoData.mutate();
    checks.length = 0;
    await login(server, OPERATOR, "wrong password");
    operatorHash = checks[0]!;
  });
  afterAll(() => server.close());

  it.each([
    ["an unknown address", "nobody@quillbrace.example"],
    // The demo's staff accounts have no password at all.
    ["an account without a password", "jonas.becker@quillbrace.example"],
  ])("costs one password check at the cost of a real one, for %s", async (_case, email) => {
    checks.length = 0;
    const { status, body } = await login(server, email, PASSWORD);
    expect(status).toBe(401);
    expect(body.error).toBe("Invalid email or password");
    expect(checks).toHaveLength(1);
    expect(costOf(checks[0]!)).toBe(costOf(operatorHash));
    expect(checks[0]).not.toBe(operatorHash);
  });
});
