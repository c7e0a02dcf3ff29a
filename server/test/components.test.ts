import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { RunningServer } from "../src/server.js";
import type { Component } from "../src/types.js";
import { demoMachine, REVIEWER, rpcError, signedIn, start, type Client } from "./helpers.js";

describe("check-out and check-in", () => {
  let server: RunningServer;
  let operator: Client;
  let operatorId: string;
  let reviewer: Client;
  let reviewerId: string;
  let machineId: string;
  let crId: string;
  let component: Component;

  beforeAll(async () => {
    server = await start();
    ({ client: operator, user: { id: operatorId } } = await signedIn(server));
    ({ client: reviewer, user: { id: reviewerId } } = await signedIn(server, REVIEWER));
    await operator.catalog.importDemoData.mutate();
    machineId = (await demoMachine(operator, "Nutrunner Station NR-32")).id;
    crId = (await operator.cr.listByMachine.query({ machineId, activeOnly: true }))[0]!.id;
  });
  afterAll(() => server.close());

  const mainProgram = async () =>
    (await operator.component.list.query()).find((c) => c.device.machine.id === machineId && c.name === "Main Program")!;

  beforeEach(async () => {
    component = await mainProgram();
    // Each case starts with the component free; only the operator ever holds it here.
    if (component.lockUser?.id === operatorId) {
      await operator.component.checkin.mutate({ componentId: component.id, message: "release", crId });
      component = await mainProgram();
    }
  });

  it("takes the lock, shows it in component.list, and lets the holder take it again", async () => {
    const first = await operator.component.checkout.mutate({ componentId: component.id });
    expect(first.lockUser).toEqual({ id: operatorId, displayName: "Olivia Operator" });
    expect((await mainProgram()).lockUser).toEqual({ id: operatorId, displayName: "Olivia Operator" });
    const again = await operator.component.checkout.mutate({ componentId: component.id });
    expect(again.lockedAt).toEqual(first.lockedAt);
  });

  it("refuses a lock held by another user, naming that user", async () => {
    await operator.component.checkout.mutate({ componentId: component.id });
    const refused = await rpcError(reviewer.component.checkout.mutate({ componentId: component.id }));
    expect(refused.code).toBe("CONFLICT");
    expect(refused.message).toContain("Olivia Operator");
    const checkin = await rpcError(reviewer.component.checkin.mutate({ componentId: component.id, message: "x", crId }));
    expect(checkin.message).toContain("Olivia Operator");
  });

  it("records the sent files as a manual commit under the change request and releases the lock", async () => {
    const headBefore = component.headCommit!.versionNo;
    await operator.component.checkout.mutate({ componentId: component.id });
    const files = [
      { path: "program.st", content: "PROGRAM Main\nEND_PROGRAM\n" },
      { path: "lib/util.st", content: "FUNCTION Util : BOOL\nEND_FUNCTION\n" },
    ];
    const result = await operator.component.checkin.mutate({ componentId: component.id, message: "  Tidy up  ", crId, reviewerId, files });
    expect(result.versionNo).toBe(headBefore + 1n);

    const after = await mainProgram();
    expect(after.lockUser).toBeNull();
    expect(after.headCommit!.versionNo).toBe(headBefore + 1n);

    const commit = await operator.commit.get.query({ id: result.commitId });
    expect(commit).toMatchObject({ kind: "manual", message: "Tidy up", author: { id: operatorId }, reviewer: { id: reviewerId } });
    expect(commit.crCommits.map((l) => l.changeRequest.id)).toEqual([crId]);
    expect(commit.files.map((f) => f.path)).toEqual(["lib/util.st", "program.st"]);
    const blob = await operator.commit.getBlobContent.query({ sha: commit.files[1]!.sha });
    expect(blob.content).toBe(files[0]!.content);
  });

  it("keeps the head's tree when no files are sent", async () => {
    const head = await operator.commit.get.query({ id: component.headCommit!.id });
    await operator.component.checkout.mutate({ componentId: component.id });
    const result = await operator.component.checkin.mutate({ componentId: component.id, message: "Note only", crId });
    const commit = await operator.commit.get.query({ id: result.commitId });
    expect(commit.treeSha).toBe(head.treeSha);
    expect(commit.parentCommit?.id).toBe(head.id);
    expect(commit.reviewer).toBeNull();
  });

  it.each([
    ["without a lock", "CONFLICT", async () => ({})],
    ["with an unknown change request", "NOT_FOUND", async () => ({ crId: "no-such-cr" })],
    ["with another machine's change request", "BAD_REQUEST", async (c: Client) => {
      const other = await demoMachine(c, "Spot Welder SW-12");
      return { crId: (await c.cr.listByMachine.query({ machineId: other.id }))[0]!.id };
    }],
    ["with an unknown reviewer", "NOT_FOUND", async () => ({ reviewerId: "nobody" })],
    ["with a message of blanks", "BAD_REQUEST", async () => ({ message: "   " })],
    ["with an absolute path", "BAD_REQUEST", async () => ({ files: [{ path: "/etc/passwd", content: "" }] })],
    ["with a path through ..", "BAD_REQUEST", async () => ({ files: [{ path: "a/../../b.st", content: "" }] })],
    ["with a backslash in a path", "BAD_REQUEST", async () => ({ files: [{ path: "a\\b.st", content: "" }] })],
    ["with a path twice", "BAD_REQUEST", async () => ({ files: [{ path: "a.st", content: "1" }, { path: "a.st", content: "2" }] })],
  ])("refuses a check-in %s and records nothing", async (caseName, code, patch) => {
    if (caseName !== "without a lock") await operator.component.checkout.mutate({ componentId: component.id });
    const input = { componentId: component.id, message: "Change", crId, ...(await patch(operator)) };
    const refused = await rpcError(operator.component.checkin.mutate(input));
    expect(refused.code).toBe(code);
    expect(refused.message.length).toBeGreaterThan(5);
    const after = await mainProgram();
    expect(after.headCommit!.id).toBe(component.headCommit!.id);
    expect(after.lockUser?.id ?? null).toBe(caseName === "without a lock" ? null : operatorId);
  });

  it.each([
    ["a line feed", "a\nb.st", "a\\nb.st"],
    ["an escape", "a\u001bb.st", "a\\u001bb.st"],
    ["a delete", "a\u007fb.st", "a\u007fb.st"],
    ["a C1 control", "a\u0085b.st", "a\u0085b.st"],
  ])("refuses a check-in path with %s, naming it", async (_case, path, shown) => {
    await operator.component.checkout.mutate({ componentId: component.id });
    const refused = await rpcError(operator.component.checkin.mutate({ componentId: component.id, message: "Change", crId, files: [{ path, content: "" }] }));
    expect(refused).toMatchObject({ code: "BAD_REQUEST", message: `Invalid input — files.0.path: File path contains a control character: "${shown}"` });
    expect((await mainProgram()).headCommit!.id).toBe(component.headCommit!.id);
  });

  it("answers NOT_FOUND for an unknown component", async () => {
    expect((await rpcError(operator.component.checkout.mutate({ componentId: "missing" }))).code).toBe("NOT_FOUND");
  });
});
