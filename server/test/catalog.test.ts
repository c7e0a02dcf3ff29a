import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningServer } from "../src/server.js";
import { COMMIT_KINDS } from "../src/types.js";
import { demoMachine, rpcError, signedIn, start, type Client } from "./helpers.js";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

describe("catalog and the demo dataset", () => {
  let server: RunningServer;
  let client: Client;
  let userId: string;
  beforeAll(async () => {
    server = await start();
    const session = await signedIn(server);
    client = session.client;
    userId = session.user.id;
  });
  afterAll(() => server.close());

  it("starts empty and fills the catalog once", async () => {
    expect(await client.catalog.listPlants.query()).toEqual([]);
    expect(await client.catalog.importDemoData.mutate()).toEqual({ created: true, machineCount: 12 });
    const first = await client.catalog.listPlants.query();
    expect(await client.catalog.importDemoData.mutate()).toEqual({ created: false, machineCount: 12 });
    expect(await client.catalog.listPlants.query()).toEqual(first);
  });

  it("holds plants in several countries down to machines with statuses and devices", async () => {
    const plants = await client.catalog.listPlants.query();
    expect(new Set(plants.map((p) => p.country)).size).toBeGreaterThanOrEqual(2);
    const machines = plants.flatMap((p) => p.lines.flatMap((l) => l.cells.flatMap((c) => c.machines)));
    expect(machines).toHaveLength(12);
    const statuses = new Set(machines.map((m) => m.status));
    for (const s of ["production", "online", "offline", "maintenance"]) expect(statuses).toContain(s);
    expect([...statuses].some((s) => !["production", "online", "offline", "maintenance"].includes(s))).toBe(true);
    const devices = machines.flatMap((m) => m.devices);
    expect(new Set(devices.map((d) => d.kind))).toEqual(new Set(["plc", "hmi", "robot"]));
    expect(devices.some((d) => d.ipAddress === null)).toBe(true);
    expect(devices.some((d) => d.vendor === null && d.model === null)).toBe(true);
    // Invented, like the vendors: none of the catalogue numbers (or near copies) the demo once used.
    const models = devices.map((d) => d.model ?? "").filter((m) => m !== "");
    for (const real of ["ORB 6700", "AX-1518F", "AX-1516F", "AX-1515F", "AX-1214C", "K-2000c/210F", "K-20d/25", "VQ-R R08CPU", "TR 210 R2700", "TR 180 PA", "BX2040", "BX5140", "SX102", "SJ501"]) {
      expect(models).not.toContain(real);
    }
  });

  it("covers every commit kind, drift with and without acknowledgement, and change requests", async () => {
    const machines = await client.catalog.listMachines.query();
    expect(machines.filter((m) => m.hasDrift).length).toBeGreaterThanOrEqual(2);
    const components = await client.component.list.query();
    expect(components.every((c) => UUID.test(c.id))).toBe(true);
    expect(components.some((c) => c.headCommit === null)).toBe(true);

    const kinds = new Set<string>();
    const externalIds: (string | null)[] = [];
    const statuses = new Set<string>();
    for (const m of machines) {
      const { items } = await client.commit.listByMachine.query({ machineId: m.id, limit: 1000 });
      items.forEach((c) => kinds.add(c.kind));
      for (const cr of await client.cr.listByMachine.query({ machineId: m.id })) {
        externalIds.push(cr.externalId);
        statuses.add(cr.status);
      }
    }
    expect([...kinds].sort()).toEqual([...COMMIT_KINDS].sort());
    expect(externalIds).toContain(null);
    expect(externalIds.some((e) => e !== null)).toBe(true);
    expect(statuses).toContain("open");
    expect(statuses).toContain("closed");
  });

  it("answers a machine's detail with its cell, line, plant and devices", async () => {
    const machine = await demoMachine(client, "Marriage Station MS-30");
    const detail = await client.catalog.getMachine.query({ id: machine.id });
    expect(detail).toMatchObject({
      name: "Marriage Station MS-30",
      code: "MS-30",
      cell: { name: "Marriage Cell", line: { name: "Final Assembly", plant: { name: "Detroit Assembly" } } },
    });
    expect(detail.devices.map((d) => d.kind)).toEqual(["plc", "hmi"]);
  });

  it.each([
    ["catalog.getMachine", (c: Client) => c.catalog.getMachine.query({ id: "no-such-machine" })],
    ["cr.listByMachine", (c: Client) => c.cr.listByMachine.query({ machineId: "no-such-machine", activeOnly: true })],
    ["commit.listByMachine", (c: Client) => c.commit.listByMachine.query({ machineId: "no-such-machine", limit: 10 })],
    ["commit.get", (c: Client) => c.commit.get.query({ id: "no-such-commit" })],
    ["commit.getBlobContent", (c: Client) => c.commit.getBlobContent.query({ sha: "0".repeat(64) })],
  ])("answers NOT_FOUND from %s for an unknown id", async (_name, call) => {
    expect(await rpcError(call(client))).toMatchObject({ code: "NOT_FOUND", httpStatus: 404 });
  });

  it("lists reviewers other than the excluded user, with names and addresses", async () => {
    const all = await client.catalog.listReviewers.query({});
    const others = await client.catalog.listReviewers.query({ excludeUserId: userId });
    expect(all.map((r) => r.id)).toContain(userId);
    expect(others.map((r) => r.id)).not.toContain(userId);
    expect(others).toHaveLength(all.length - 1);
    expect(others[0]).toEqual({ id: expect.any(String), displayName: "Ravi Reviewer", email: "reviewer@quillbrace.example" });
  });

  it("keeps only open change requests with activeOnly", async () => {
    const machine = await demoMachine(client, "Palletizer PZ-54");
    expect((await client.cr.listByMachine.query({ machineId: machine.id })).length).toBeGreaterThan(0);
    expect(await client.cr.listByMachine.query({ machineId: machine.id, activeOnly: true })).toEqual([]);
    const other = await demoMachine(client, "Spot Welder SW-12");
    const open = await client.cr.listByMachine.query({ machineId: other.id, activeOnly: true });
    expect(open.map((cr) => cr.status).sort()).toEqual(["in_review", "open"]);
  });
});
