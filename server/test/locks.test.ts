import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningServer } from "../src/server.js";
import { demoMachine, importForm as dialogForm, login, REVIEWER, rpcClient, rpcError, signedIn, start, type Client } from "./helpers.js";

const importForm = (deviceId: string, files: [string, string][]) => dialogForm(deviceId, "test", files);

async function uploadAs(server: RunningServer, token: string, form: FormData) {
  const res = await fetch(`${server.url}/api/agent/sync`, { method: "POST", headers: { Authorization: `Bearer ${token}` }, body: form });
  return { status: res.status, body: (await res.json()) as { fileCount?: number; versionNo?: number; commitId?: string; error?: string } };
}

describe("edit locks, change requests and reviewers on every write", () => {
  let server: RunningServer;
  let operator: Client;
  let operatorToken: string;
  let reviewer: Client;
  let reviewerToken: string;
  beforeAll(async () => {
    server = await start();
    ({ client: operator, token: operatorToken } = await signedIn(server));
    ({ client: reviewer, token: reviewerToken } = await signedIn(server, REVIEWER));
    await operator.catalog.importDemoData.mutate();
  });
  afterAll(() => server.close());

  const component = async (machineName: string, name: string) => {
    const machine = await demoMachine(operator, machineName);
    const found = (await operator.component.list.query()).find((c) => c.device.machine.id === machine.id && c.name === name)!;
    return { machine, component: found };
  };
  const openCr = async (machineId: string) => (await operator.cr.listByMachine.query({ machineId, activeOnly: true }))[0]!.id;
  const headId = async (machineName: string, name: string) => (await component(machineName, name)).component.headCommit!.id;

  it("refuses a restore of a component that another user holds, naming the holder, and records nothing", async () => {
    // The demo's Safety Library of FS-10 is held by Jonas Becker, its Main Program of TB-42 by Ravi Reviewer.
    for (const [machineName, name, holder] of [
      ["Framing Station FS-10", "Safety Library", "Jonas Becker"],
      ["Engine Test Bench TB-42", "Main Program", "Ravi Reviewer"],
    ] as const) {
      const { machine, component: c } = await component(machineName, name);
      const refused = await rpcError(operator.commit.restore.mutate({ commitId: c.headCommit!.id, crId: await openCr(machine.id) }));
      expect(refused).toMatchObject({ code: "CONFLICT", message: `${name} is checked out by ${holder}` });
      expect(await headId(machineName, name)).toBe(c.headCommit!.id);
    }
  });

  it("lets the lock holder restore", async () => {
    const { machine, component: c } = await component("Engine Test Bench TB-42", "Main Program");
    const restored = await reviewer.commit.restore.mutate({ commitId: c.headCommit!.id, crId: await openCr(machine.id) });
    expect(restored.versionNo).toBe(c.headCommit!.versionNo + 1n);
  });

  it("refuses an upload to a device whose component another user holds, and lets the holder import", async () => {
    const { machine, component: c } = await component("Engine Test Bench TB-42", "Main Program");
    const target = await operator.catalog.createImportTarget.mutate({ machineName: machine.name, deviceKind: "plc" });
    expect(target.componentId).toBe(c.id);
    const refused = await uploadAs(server, operatorToken, importForm(target.deviceId, [["program.st", "PROGRAM Main\nEND_PROGRAM\n"]]));
    expect(refused).toEqual({ status: 409, body: { error: "Main Program is checked out by Ravi Reviewer" } });
    const before = await headId(machine.name, "Main Program");
    expect(before).toBe(c.headCommit!.id);
    const held = await uploadAs(server, reviewerToken, importForm(target.deviceId, [["program.st", "PROGRAM Main\nEND_PROGRAM\n"]]));
    expect(held.status).toBe(200);
    expect(BigInt(held.body.versionNo!)).toBe((await component(machine.name, "Main Program")).component.headCommit!.versionNo);
  });

  it.each([
    ["closed", "Nutrunner Station NR-32"],
    ["rejected", "Palletizer PZ-54"],
  ])("refuses a check-in and a restore under a %s change request", async (status, machineName) => {
    const { machine, component: c } = await component(machineName, "Main Program");
    const cr = (await operator.cr.listByMachine.query({ machineId: machine.id })).find((r) => r.status === status)!;
    await operator.component.checkout.mutate({ componentId: c.id });
    const checkin = await rpcError(operator.component.checkin.mutate({ componentId: c.id, message: "Change", crId: cr.id }));
    const restore = await rpcError(operator.commit.restore.mutate({ commitId: c.headCommit!.id, crId: cr.id }));
    for (const refused of [checkin, restore]) {
      expect(refused.code).toBe("BAD_REQUEST");
      // Labelled as the page labels it: the external id, else the id's first 8 characters.
      expect(refused.message).toBe(`Change request ${cr.externalId ?? cr.id.slice(0, 8)} is ${status}; choose an open one`);
      expect(refused.message).not.toContain(cr.id);
    }
    expect(await headId(machineName, "Main Program")).toBe(c.headCommit!.id);
  });

  it("refuses a check-in that names its own author as the peer reviewer", async () => {
    const { machine, component: c } = await component("Dip Tank Controller DT-20", "Main Program");
    const { user } = await login(server, "operator@quillbrace.example").then((r) => r.body);
    await operator.component.checkout.mutate({ componentId: c.id });
    const refused = await rpcError(operator.component.checkin.mutate({ componentId: c.id, message: "Change", crId: await openCr(machine.id), reviewerId: user.id }));
    expect(refused).toMatchObject({ code: "BAD_REQUEST", message: "The peer reviewer must be someone other than the author of the check-in" });
    const after = (await component(machine.name, "Main Program")).component;
    expect(after.headCommit!.id).toBe(c.headCommit!.id);
    expect(after.lockUser?.id).toBe(user.id);
  });
});

describe("racing writes", () => {
  const racers = Array.from({ length: 10 }, (_, i) => ({ email: `racer${i}@quillbrace.example`, name: `Racer ${i}`, roles: ["engineer"] }));
  let server: RunningServer;
  let clients: { client: Client; token: string; name: string }[];
  beforeAll(async () => {
    server = await start({ demoUsers: racers });
    clients = await Promise.all(
      racers.map(async (r) => {
        const { body } = await login(server, r.email);
        return { client: rpcClient(server, body.token), token: body.token, name: r.name };
      }),
    );
  });
  afterAll(() => server.close());

  it("gives a component to one of many users checking it out at once; the others hear who holds it", async () => {
    const target = await clients[0]!.client.catalog.createImportTarget.mutate({ machineName: "Race Press", deviceKind: "plc" });
    const results = await Promise.allSettled(clients.map((c) => c.client.component.checkout.mutate({ componentId: target.componentId })));
    const won = results.flatMap((r, i) => (r.status === "fulfilled" ? [i] : []));
    expect(won).toHaveLength(1);
    const winner = clients[won[0]!]!.name;
    for (const [i, r] of results.entries()) {
      if (i === won[0]) continue;
      expect(r.status).toBe("rejected");
      const refused = await rpcError(Promise.reject((r as PromiseRejectedResult).reason));
      expect(refused).toMatchObject({ code: "CONFLICT", message: `PLC Project is already checked out by ${winner}` });
    }
    const listed = (await clients[0]!.client.component.list.query()).find((c) => c.id === target.componentId)!;
    expect(listed.lockUser?.displayName).toBe(winner);
  });

  it("numbers the versions of parallel uploads to one device without gaps or repeats", async () => {
    const target = await clients[0]!.client.catalog.createImportTarget.mutate({ machineName: "Race Loader", deviceKind: "robot" });
    const answers = await Promise.all(
      clients.map((c, i) => uploadAs(server, c.token, importForm(target.deviceId, [["paths/p.src", `path ${i}\n`.repeat(2000)], ["readme.txt", `${i}`]]))),
    );
    expect(answers.map((a) => a.status)).toEqual(clients.map(() => 200));
    expect(answers.map((a) => a.body.versionNo).sort((a, b) => a! - b!)).toEqual(clients.map((_, i) => i + 1));
    expect(new Set(answers.map((a) => a.body.commitId)).size).toBe(clients.length);
    const history = await clients[0]!.client.commit.listByMachine.query({ machineId: target.machineId });
    expect(history.items.map((c) => c.versionNo).sort((a, b) => Number(a - b))).toEqual(clients.map((_, i) => BigInt(i + 1)));
  });
});
