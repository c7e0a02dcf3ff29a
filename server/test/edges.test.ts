import { request } from "node:http";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MAX_INPUT_DEPTH } from "../src/rpc-shape.js";
import { MAX_HEADER_BYTES, type RunningServer } from "../src/server.js";
import { ABSENT, encodeInput, signedIn, start, type Client } from "./helpers.js";

const STALL_MS = 3000;
const BOUNDARY = "----qbedge";

/**
 * Sends a request by hand: the head, then each body piece after its pause, then the end of the
 * body unless it is to stall; answers status and body.
 */
function slowRequest(server: RunningServer, path: string, headers: Record<string, string>, pieces: { pauseMs: number; data: string }[], stall = false) {
  return new Promise<{ status: number; body: string }>((resolve, reject) => {
    // A connection of its own each time: none the server may have closed meanwhile is reused.
    const req = request(`${server.url}${path}`, { method: "POST", headers, agent: false }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (c: string) => (body += c));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, body }));
    });
    req.on("error", reject);
    req.flushHeaders();
    void (async () => {
      for (const piece of pieces) {
        await new Promise((r) => setTimeout(r, piece.pauseMs));
        if (req.destroyed) return;
        req.write(piece.data);
      }
      if (!stall) req.end();
    })();
  });
}

const multipartPieces = (deviceId: string, content: string[]) => [
  `--${BOUNDARY}\r\nContent-Disposition: form-data; name="deviceId"\r\n\r\n${deviceId}\r\n`,
  `--${BOUNDARY}\r\nContent-Disposition: form-data; name="file"; filename="slow.st"\r\nContent-Type: application/octet-stream\r\n\r\n`,
  ...content,
  `\r\n--${BOUNDARY}--\r\n`,
];

describe("requests at the server's edges", () => {
  let server: RunningServer;
  let client: Client;
  let token: string;
  beforeAll(async () => {
    server = await start({ stallMs: STALL_MS, readers: 2 });
    ({ client, token } = await signedIn(server));
    await client.catalog.importDemoData.mutate();
  });
  afterAll(() => server.close());
  const auth = () => ({ Authorization: `Bearer ${token}` });

  it.each([
    ["a batch of 5,000 calls (well within the bound)", 5000, 200],
    ["headers beyond the bound", 0, 431],
  ])("answers %s", async (_case, calls, status) => {
    const url =
      calls > 0
        ? `${server.url}/api/trpc/${Array(calls).fill("catalog.listMachines").join(",")}?batch=1&input=${encodeInput(Object.fromEntries(Array.from({ length: calls }, (_, i) => [i, ABSENT])))}`
        : `${server.url}/api/trpc/catalog.listMachines?batch=1`;
    const headers = { ...auth(), ...(calls === 0 ? { "x-filler": "a".repeat(MAX_HEADER_BYTES * 8) } : {}) };
    const res = await fetch(url, { headers });
    expect(res.status).toBe(status);
    const body = (await res.json()) as unknown;
    if (status === 200) {
      expect(body).toHaveLength(calls);
    } else {
      // One error element, which the client gives to every call of the batch.
      expect(body).toEqual({
        error: { json: { message: `Request headers are larger than the limit of ${MAX_HEADER_BYTES} bytes`, code: -32600, data: { code: "BAD_REQUEST", httpStatus: 431 } } },
      });
    }
    expect(await client.catalog.listPlants.query()).not.toHaveLength(0);
  });

  it("stores an upload that keeps arriving for longer than the stall time, slowly", async () => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: "Slow link", deviceKind: "plc" });
    const line = "x := x + 1;\n";
    const pieces = multipartPieces(target.deviceId, Array(12).fill(line)).map((data) => ({ pauseMs: STALL_MS / 4, data }));
    const answer = await slowRequest(server, "/api/agent/sync", { ...auth(), "Content-Type": `multipart/form-data; boundary=${BOUNDARY}` }, pieces);
    expect(answer.status).toBe(200);
    expect(JSON.parse(answer.body)).toMatchObject({ fileCount: 1, versionNo: 1 });
    const machine = (await client.catalog.listMachines.query()).find((m) => m.name === "Slow link")!;
    const commits = await client.commit.listByMachine.query({ machineId: machine.id });
    const detail = await client.commit.get.query({ id: commits.items[0]!.id });
    expect((await client.commit.getBlobContent.query({ sha: detail.files[0]!.sha })).content).toBe(line.repeat(12));
  });

  it.each([
    [
      "an upload",
      "/api/agent/sync",
      (deviceId: string) => multipartPieces(deviceId, ["half of it"]).slice(0, 3),
      `multipart/form-data; boundary=${BOUNDARY}`,
      (body: unknown) => expect(body).toEqual({ error: "The upload stalled: nothing arrived for 3 seconds" }),
    ],
    [
      "a mutation",
      "/api/trpc/catalog.createImportTarget?batch=1",
      () => ['{"0":{"json":{"machineName":"Sta'],
      "application/json",
      (body: unknown) =>
        expect(body).toEqual({ error: { json: { message: "The request stalled: nothing arrived for 3 seconds", code: -32008, data: { code: "TIMEOUT", httpStatus: 408 } } } }),
    ],
  ])("gives up %s whose body stops arriving, with a JSON error, and stores nothing", async (_case, path, pieces, type, check) => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: `Stalled ${_case}`, deviceKind: "plc" });
    const answer = await slowRequest(server, path, { ...auth(), "Content-Type": type }, pieces(target.deviceId).map((data) => ({ pauseMs: 0, data })), true);
    expect(answer.status).toBe(408);
    check(JSON.parse(answer.body));
    expect((await client.component.list.query()).find((c) => c.device.id === target.deviceId)?.headCommit ?? null).toBeNull();
    expect((await client.catalog.listMachines.query()).some((m) => m.name === "Sta")).toBe(false);
  });

  it.each([
    ["a query", 150],
    ["a query", 100_000],
    ["a mutation", 150],
    ["a mutation", 100_000],
  ])("refuses %s nested %i levels deep, saying so", async (kind, depth) => {
    const deep = "[".repeat(depth) + "]".repeat(depth);
    const res =
      kind === "a query"
        ? await fetch(`${server.url}/api/trpc/commit.get?batch=1&input=${encodeURIComponent(`{"0":{"json":{"id":${deep}}}}`)}`, { headers: auth() })
        : await fetch(`${server.url}/api/trpc/component.checkout?batch=1`, {
            method: "POST",
            headers: { ...auth(), "Content-Type": "application/json" },
            body: `{"0":{"json":{"componentId":${deep}}}}`,
          });
    expect(res.status).toBe(400);
    expect(((await res.json()) as { error: { json: { message: string } } }).error.json.message).toBe(`Input is nested more than ${MAX_INPUT_DEPTH} levels deep`);
  });

  it("still validates input nested within the bound as before", async () => {
    const deep = "[".repeat(50) + "]".repeat(50);
    const res = await fetch(`${server.url}/api/trpc/commit.get?batch=1&input=${encodeURIComponent(`{"0":{"json":{"id":${deep}}}}`)}`, { headers: auth() });
    expect(res.status).toBe(400);
    expect((await res.json()) as unknown).toMatchObject([{ error: { json: { message: "Invalid input — id: Invalid input: expected string, received array" } } }]);
  });

  it("answers a small query while a large file is being read and another stored", async () => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: "Large file", deviceKind: "plc" });
    const big = "PROGRAM Main\n".repeat(800_000);
    const uploadOf = (content: string) =>
      slowRequest(server, "/api/agent/sync", { ...auth(), "Content-Type": `multipart/form-data; boundary=${BOUNDARY}` }, multipartPieces(target.deviceId, [content]).map((data) => ({ pauseMs: 0, data })));
    const first = await uploadOf(big);
    expect(first).toMatchObject({ status: 200 });
    const { commitId } = JSON.parse(first.body) as { commitId: string };
    const sha = (await client.commit.get.query({ id: commitId })).files[0]!.sha;

    const order: string[] = [];
    const reading = client.commit.getBlobContent.query({ sha }).then((b) => order.push(`read ${b.content.length}`));
    const storing = uploadOf(`${big}END\n`).then((r) => order.push(`stored ${r.status}`));
    await new Promise((r) => setTimeout(r, 5));
    await client.catalog.listPlants.query().then(() => order.push("small"));
    await Promise.all([reading, storing]);
    expect(order[0]).toBe("small");
    expect(order.slice(1).sort()).toEqual([`read ${big.length}`, "stored 200"]);
  }, 90_000);
});
