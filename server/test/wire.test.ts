import superjson from "superjson";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningServer } from "../src/server.js";
import { ABSENT, demoMachine, encodeInput, signedIn, start, type Client } from "./helpers.js";

// The batch format as the desktop client sends it, checked byte for byte on HTTP.
describe("RPC wire format", () => {
  let server: RunningServer;
  let client: Client;
  let auth: { Authorization: string };
  beforeAll(async () => {
    server = await start();
    const session = await signedIn(server);
    client = session.client;
    auth = { Authorization: `Bearer ${session.token}` };
    await client.catalog.importDemoData.mutate();
  });
  afterAll(() => server.close());

  it("answers two queries without input batched in one GET, in order", async () => {
    const input = encodeInput({ "0": ABSENT, "1": ABSENT });
    expect(input).toBe(
      "%7B%220%22%3A%7B%22json%22%3Anull%2C%22meta%22%3A%7B%22values%22%3A%5B%22undefined%22%5D%2C%22v%22%3A1%7D%7D%2C%221%22%3A%7B%22json%22%3Anull%2C%22meta%22%3A%7B%22values%22%3A%5B%22undefined%22%5D%2C%22v%22%3A1%7D%7D%7D",
    );
    const res = await fetch(`${server.url}/api/trpc/catalog.listPlants,catalog.listMachines?batch=1&input=${input}`, { headers: auth });
    expect(res.status).toBe(200);
    const body = (await res.json()) as { result: { data: { json: unknown } } }[];
    expect(body).toHaveLength(2);
    const plants = body[0]!.result.data.json as { code: string; lines: unknown[] }[];
    const machines = body[1]!.result.data.json as { id: string; hasDrift: boolean }[];
    expect(plants.map((p) => p.code)).toEqual(["DE-MUC", "US-DET", "CN-SHA"]);
    expect(machines).toHaveLength(12);
    expect(machines.every((m) => typeof m.hasDrift === "boolean")).toBe(true);
  });

  it("answers commit.get in a GET with dates and big integers annotated", async () => {
    const machine = await demoMachine(client, "Framing Station FS-10");
    const { items } = await client.commit.listByMachine.query({ machineId: machine.id, limit: 1 });
    const id = items[0]!.id;
    const res = await fetch(`${server.url}/api/trpc/commit.get?batch=1&input=${encodeInput({ "0": { json: { id } } })}`, { headers: auth });
    expect(res.status).toBe(200);
    const [element] = (await res.json()) as { result: { type?: string; data: { json: Record<string, unknown>; meta: { values: Record<string, string[]> } } } }[];
    expect(element!.result.type ?? "data").toBe("data");
    const { json, meta } = element!.result.data;
    expect(json.id).toBe(id);
    expect(meta.values.versionNo).toEqual(["bigint"]);
    expect(meta.values.committedAt).toEqual(["Date"]);
    expect(json.versionNo).toBe("6");
    expect(json.committedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const decoded = superjson.deserialize(element!.result.data as never) as { versionNo: bigint; committedAt: Date };
    expect(decoded.versionNo).toBe(6n);
    expect(decoded.committedAt).toBeInstanceOf(Date);
  });

  it("runs component.checkout as a POST whose body is the input text", async () => {
    const [component] = await client.component.list.query();
    const res = await fetch(`${server.url}/api/trpc/component.checkout?batch=1`, {
      method: "POST",
      headers: { ...auth, "Content-Type": "application/json" },
      body: JSON.stringify({ "0": { json: { componentId: component!.id } } }),
    });
    expect(res.status).toBe(200);
    const [element] = (await res.json()) as { result: { data: { json: { componentId: string; lockUser: { displayName: string } } } } }[];
    expect(element!.result.data.json.componentId).toBe(component!.id);
    expect(element!.result.data.json.lockUser.displayName).toBe("Olivia Operator");
  });

  it("treats a member marked undefined as absent", async () => {
    const machine = await demoMachine(client, "Framing Station FS-10");
    const input = { "0": { json: { machineId: machine.id, limit: 100, kind: null }, meta: { values: { kind: ["undefined"] }, v: 1 } } };
    const res = await fetch(`${server.url}/api/trpc/commit.listByMachine?batch=1&input=${encodeInput(input)}`, { headers: auth });
    expect(res.status).toBe(200);
    const [element] = (await res.json()) as { result: { data: { json: { items: unknown[] } } } }[];
    expect(element!.result.data.json.items.length).toBeGreaterThan(5);
  });

  it("serves a batched GET whose URL is far longer than 16 KiB", async () => {
    const machine = await demoMachine(client, "Spot Welder SW-12");
    const calls = 400;
    const input: Record<string, unknown> = {};
    for (let i = 0; i < calls; i++) input[String(i)] = { json: { id: machine.id } };
    const url = `${server.url}/api/trpc/${Array(calls).fill("catalog.getMachine").join(",")}?batch=1&input=${encodeInput(input)}`;
    expect(url.length).toBeGreaterThan(2 * 16 * 1024);
    const res = await fetch(url, { headers: auth });
    expect(res.status).toBe(200);
    expect((await res.json()) as unknown[]).toHaveLength(calls);
  });

  it("refuses invalid input with BAD_REQUEST and a readable message", async () => {
    const res = await fetch(`${server.url}/api/trpc/commit.getBlobContent?batch=1&input=${encodeInput({ "0": { json: { sha: "abc" } } })}`, { headers: auth });
    expect(res.status).toBe(400);
    const [element] = (await res.json()) as { error: { json: { message: string; data: { code: string } } } }[];
    expect(element!.error.json.data.code).toBe("BAD_REQUEST");
    expect(element!.error.json.message).toBe("Invalid input — sha: must be a SHA-256 hash (64 lower-case hexadecimal digits)");
  });

  it.each([
    ["a path that only shares the prefix's letters", "/api/trpcx/catalog.listPlants"],
    ["an unknown procedure", "/api/trpc/catalog.nothing"],
    ["an unknown address", "/api/other"],
  ])("answers 404 for %s", async (_case, path) => {
    const res = await fetch(`${server.url}${path}`, { headers: auth });
    expect(res.status).toBe(404);
  });
});

describe("request observer", () => {
  it("is told the method and the whole target of every request, answered or not", async () => {
    const seen: string[] = [];
    const server = await start({ onRequest: (method, url) => seen.push(`${method} ${url}`) });
    try {
      const { client } = await signedIn(server);
      await client.catalog.listMachines.query();
      await fetch(`${server.url}/nowhere?x=1`);
      expect(seen[0]).toBe("POST /api/auth/desktop-login");
      expect(seen[1]).toMatch(/^GET \/api\/trpc\/catalog\.listMachines\?batch=1&input=/);
      expect(seen[2]).toBe("GET /nowhere?x=1");
      expect(seen).toHaveLength(3);
    } finally {
      await server.close();
    }
  });
});
