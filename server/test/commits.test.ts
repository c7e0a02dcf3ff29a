import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningServer } from "../src/server.js";
import { demoMachine, rpcError, signedIn, start, type Client } from "./helpers.js";

describe("commit history, drift, restore and comparison", () => {
  let server: RunningServer;
  let client: Client;
  let userId: string;
  beforeAll(async () => {
    server = await start();
    ({ client, user: { id: userId } } = await signedIn(server));
    await client.catalog.importDemoData.mutate();
  });
  afterAll(() => server.close());

  const history = async (machineName: string, extra: { limit?: number; kind?: "auto_backup_drift" | "manual" } = {}) => {
    const machine = await demoMachine(client, machineName);
    return { machine, items: (await client.commit.listByMachine.query({ machineId: machine.id, limit: 100, ...extra })).items };
  };

  it("lists a machine's commits newest first, at most limit, of one kind when asked", async () => {
    const { items } = await history("Framing Station FS-10");
    const times = items.map((c) => c.committedAt.getTime());
    expect(times).toEqual([...times].sort((a, b) => b - a));
    expect(items[0]!.versionNo).toBeTypeOf("bigint");
    expect(items[0]!.component).toEqual({ id: expect.any(String), name: "Main Program" });

    expect((await history("Framing Station FS-10", { limit: 3 })).items.map((c) => c.id)).toEqual(items.slice(0, 3).map((c) => c.id));
    const manual = (await history("Framing Station FS-10", { kind: "manual" })).items;
    expect(manual.length).toBeGreaterThan(0);
    expect(manual.every((c) => c.kind === "manual")).toBe(true);
  });

  it("answers every detail of a commit: component, device, machine, parent, links, tags and signatures", async () => {
    const { items } = await history("Framing Station FS-10", { kind: "manual" });
    const main = items.find((c) => c.component.name === "Main Program")!;
    const commit = await client.commit.get.query({ id: main.id });
    expect(commit).toMatchObject({
      versionNo: 2n,
      kind: "manual",
      author: { displayName: "Olivia Operator" },
      reviewer: { displayName: "Ravi Reviewer" },
      component: { name: "Main Program", kind: "plc_program", device: { vendor: "Aldermark", model: "Quill 44F", machine: { name: "Framing Station FS-10", code: "FS-10" } } },
      parentCommit: { versionNo: 1n },
    });
    expect(commit.treeSha).toMatch(/^[0-9a-f]{64}$/);
    expect(commit.committedAt).toBeInstanceOf(Date);
    expect(commit.crCommits[0]!.changeRequest).toMatchObject({ status: "closed", externalId: expect.stringMatching(/^CR-/) });
    expect(commit.signatures.map((s) => s.roleCode)).toEqual(["author", "reviewer"]);
    expect(commit.signatures[0]!.signedAt).toBeInstanceOf(Date);
  });

  it("clears hasDrift once the machine's drift is acknowledged, with the reason as a tag", async () => {
    const { machine, items } = await history("Spot Welder SW-12", { kind: "auto_backup_drift" });
    expect((await client.catalog.listMachines.query()).find((m) => m.id === machine.id)!.hasDrift).toBe(true);

    const result = await client.commit.acknowledgeDrift.mutate({ commitId: items[0]!.id, reason: "  Sensor swap, approved  " });
    expect(result.tags).toEqual(["drift:acknowledged", "reason: Sensor swap, approved"]);
    const commit = await client.commit.get.query({ id: items[0]!.id });
    expect(commit.tags.map((t) => t.name)).toEqual(["drift:acknowledged", "reason: Sensor swap, approved"]);
    expect((await client.catalog.listMachines.query()).find((m) => m.id === machine.id)!.hasDrift).toBe(false);

    const again = await rpcError(client.commit.acknowledgeDrift.mutate({ commitId: items[0]!.id, reason: "twice" }));
    expect(again.code).toBe("CONFLICT");
  });

  it.each([
    ["a commit that is not drift", "manual", "Because", "BAD_REQUEST", /not a drift commit/],
    ["an empty reason", "auto_backup_drift", "   ", "BAD_REQUEST", /reason/i],
  ] as const)("refuses to acknowledge %s", async (_case, kind, reason, code, message) => {
    const { items } = await history("Transfer Press TP-50", { kind });
    const refused = await rpcError(client.commit.acknowledgeDrift.mutate({ commitId: items[0]!.id, reason }));
    expect(refused.code).toBe(code);
    expect(refused.message).toMatch(message);
    const commit = await client.commit.get.query({ id: items[0]!.id });
    expect(commit.tags).toEqual([]);
  });

  it("restores an old version as a restore commit on top of the head, linked to the change request", async () => {
    const { machine, items } = await history("Coil Feeder CF-52");
    const main = items.filter((c) => c.component.name === "Main Program");
    const head = main[0]!;
    const baseline = main.find((c) => c.kind === "baseline")!;
    const crId = (await client.cr.listByMachine.query({ machineId: machine.id, activeOnly: true }))[0]!.id;

    const restored = await client.commit.restore.mutate({ commitId: baseline.id, crId });
    expect(restored.versionNo).toBe(head.versionNo + 1n);
    const commit = await client.commit.get.query({ id: restored.commitId });
    expect(commit).toMatchObject({ kind: "restore", treeSha: baseline.treeSha, parentCommit: { id: head.id }, author: { id: userId } });
    expect(commit.crCommits.map((l) => l.changeRequest.id)).toEqual([crId]);
    expect((await history("Coil Feeder CF-52")).items[0]!.id).toBe(restored.commitId);

    const otherMachine = await demoMachine(client, "Spot Welder SW-12");
    const foreignCr = (await client.cr.listByMachine.query({ machineId: otherMachine.id }))[0]!.id;
    expect((await rpcError(client.commit.restore.mutate({ commitId: baseline.id, crId: foreignCr }))).code).toBe("BAD_REQUEST");
    expect((await rpcError(client.commit.restore.mutate({ commitId: "missing", crId }))).code).toBe("NOT_FOUND");
  });

  it("compares two commits file by file with both hashes and counts", async () => {
    const { machine } = await history("Nutrunner Station NR-32");
    const component = (await client.component.list.query()).find((c) => c.device.machine.id === machine.id && c.name === "Main Program")!;
    const crId = (await client.cr.listByMachine.query({ machineId: machine.id, activeOnly: true }))[0]!.id;
    const before = await client.commit.get.query({ id: component.headCommit!.id });
    const keep = before.files.find((f) => f.path === "lib/interlocks.st")!;
    const keptText = (await client.commit.getBlobContent.query({ sha: keep.sha })).content;

    await client.component.checkout.mutate({ componentId: component.id });
    const { commitId } = await client.component.checkin.mutate({
      componentId: component.id,
      message: "Restructure",
      crId,
      files: [
        { path: "lib/interlocks.st", content: keptText },
        { path: "program.st", content: "PROGRAM Main\nEND_PROGRAM\n" },
        { path: "docs/notes.md", content: "# Notes\n" },
      ],
    });
    const result = await client.commit.compare.query({ fromId: before.id, toId: commitId });
    const after = await client.commit.get.query({ id: commitId });
    expect(result.fromTreeSha).toBe(before.treeSha);
    expect(result.toTreeSha).toBe(after.treeSha);
    expect(result.stats).toEqual({ added: 1, modified: 1, removed: 1 });
    const byPath = Object.fromEntries(result.files.map((f) => [f.path, f]));
    expect(Object.keys(byPath).sort()).toEqual(["config/io_map.json", "docs/notes.md", "program.st"]);
    expect(byPath["docs/notes.md"]).toMatchObject({ status: "added", oldSha: null, newSha: expect.any(String) });
    expect(byPath["config/io_map.json"]).toMatchObject({ status: "removed", oldSha: expect.any(String), newSha: null });
    expect(byPath["program.st"]).toMatchObject({ status: "modified" });
    expect((await client.commit.getBlobContent.query({ sha: byPath["docs/notes.md"]!.newSha! })).content).toBe("# Notes\n");

    const same = await client.commit.compare.query({ fromId: commitId, toId: commitId });
    expect(same).toMatchObject({ files: [], stats: { added: 0, modified: 0, removed: 0 } });
  });

  it("finds the dangerous changes of a drift in the structured text", async () => {
    const { items } = await history("Transfer Press TP-50", { kind: "auto_backup_drift" });
    const drift = await client.commit.get.query({ id: items[0]!.id });
    const diff = await client.commit.compare.query({ fromId: drift.parentCommit!.id, toId: drift.id });
    const program = diff.files.find((f) => f.path === "program.st")!;
    const { changes } = await client.commit.getSemanticDiff.query({ oldSha: program.oldSha!, newSha: program.newSha!, path: program.path });
    expect(changes).toEqual(
      expect.arrayContaining([
        { description: "Output AlarmLamp forced to FALSE", dangerous: true },
        { description: expect.stringMatching(/^Removed GuardClosed from interlock logic/), dangerous: true },
        { description: "Timer StartDelay preset changed from T#3S to T#500MS", dangerous: false },
        { description: "Comparison limit changed: Temperature > 80.0 → Temperature > 95.0", dangerous: false },
      ]),
    );
  });

  it("keeps a JSON file that changed only in layout byte-different, and counts lines for it; adds a screen beside it", async () => {
    const { items } = await history("Framing Station FS-10", { kind: "manual" });
    const hmi = items.find((c) => c.component.name === "HMI Screens")!;
    const commit = await client.commit.get.query({ id: hmi.id });
    const diff = await client.commit.compare.query({ fromId: commit.parentCommit!.id, toId: commit.id });
    expect(diff.files.map((f) => [f.path, f.status])).toEqual([
      ["alarms.csv", "modified"],
      ["screens/cycle_time.json", "added"],
      ["screens/main.json", "modified"],
    ]);
    expect(diff.stats).toEqual({ added: 1, modified: 2, removed: 0 });
    expect(diff.files[1]).toMatchObject({ oldSha: null, newSha: expect.any(String) });
    const json = diff.files.find((f) => f.path === "screens/main.json")!;
    const [oldText, newText] = await Promise.all([
      client.commit.getBlobContent.query({ sha: json.oldSha! }),
      client.commit.getBlobContent.query({ sha: json.newSha! }),
    ]);
    expect(JSON.parse(oldText.content)).toEqual(JSON.parse(newText.content));
    expect(oldText.content).not.toBe(newText.content);
    const { changes } = await client.commit.getSemanticDiff.query({ oldSha: json.oldSha!, newSha: json.newSha!, path: json.path });
    expect(changes).toEqual([{ description: expect.stringMatching(/^\d+ lines added, 1 line removed$/), dangerous: false }]);
  });

  it("analyses one side alone and refuses a request with neither", async () => {
    const { items } = await history("Framing Station FS-10", { kind: "manual" });
    const commit = await client.commit.get.query({ id: items[0]!.id });
    const file = commit.files[0]!;
    const added = await client.commit.getSemanticDiff.query({ newSha: file.sha, path: file.path });
    expect(added.changes[0]!.description).toMatch(/added|New program file/);
    expect((await rpcError(client.commit.getSemanticDiff.query({ path: "a.st" }))).code).toBe("BAD_REQUEST");
  });
});
