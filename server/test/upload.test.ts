import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningServer } from "../src/server.js";
import { demoMachine, importForm, rpcError, signedIn, start, type Client } from "./helpers.js";

interface UploadAnswer {
  fileCount?: number;
  versionNo?: number;
  commitId?: string;
  error?: string;
}


const RAW_BOUNDARY = "----qbtest";

/** A form written by hand, for headers no form encoder would write: the device and the file parts' dispositions. */
function rawForm(deviceId: string, files: { disposition: string; content: string }[]): string {
  return [
    `--${RAW_BOUNDARY}`,
    'Content-Disposition: form-data; name="deviceId"',
    "",
    deviceId,
    ...files.flatMap((f) => [`--${RAW_BOUNDARY}`, `Content-Disposition: ${f.disposition}`, "Content-Type: application/octet-stream", "", f.content]),
    `--${RAW_BOUNDARY}--`,
    "",
  ].join("\r\n");
}
const RAW_TYPE = { "Content-Type": `multipart/form-data; boundary=${RAW_BOUNDARY}` };

/** Sends a form without a length (chunked), in pieces of `pieceSize` bytes, as a slow link would. */
async function uploadInPieces(server: RunningServer, token: string, form: FormData, pieceSize: number): Promise<Response> {
  const encoded = new Request("http://x/", { method: "POST", body: form });
  const bytes = new Uint8Array(await encoded.arrayBuffer());
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (let at = 0; at < bytes.length; at += pieceSize) controller.enqueue(bytes.slice(at, at + pieceSize));
      controller.close();
    },
  });
  return fetch(`${server.url}/api/agent/sync`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": encoded.headers.get("content-type")! },
    body,
    duplex: "half",
  } as RequestInit);
}

describe("project folder import", () => {
  let server: RunningServer;
  let client: Client;
  let token: string;
  let spoolDir: string;
  beforeAll(async () => {
    spoolDir = mkdtempSync(join(tmpdir(), "qb-upload-test-"));
    server = await start({ uploadLimitBytes: 64 * 1024, spoolDir });
    ({ client, token } = await signedIn(server));
  });
  afterAll(async () => {
    await server.close();
    rmSync(spoolDir, { recursive: true, force: true });
  });

  const upload = async (body: FormData | string, headers: Record<string, string> = {}, auth = true) => {
    const res = await fetch(`${server.url}/api/agent/sync`, {
      method: "POST",
      headers: { ...(auth ? { Authorization: `Bearer ${token}` } : {}), ...headers },
      body,
    });
    return { status: res.status, body: (await res.json()) as UploadAnswer };
  };

  const headOf = async (deviceId: string) => (await client.component.list.query()).find((c) => c.device.id === deviceId)?.headCommit ?? null;

  it("creates the machine under an import plant and stores the files as a baseline", async () => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: "Press 7", deviceKind: "plc" });
    expect(target.createdMachine).toBe(true);
    const files: [string, string | Uint8Array<ArrayBuffer>][] = [
      ["main.st", "PROGRAM Main\nEND_PROGRAM\n"],
      ["src/io/map.xml", "<map/>"],
      ["Zähler \"alt\".st", "x"],
      ["bin/blob.dat", new Uint8Array([0, 255, 1, 2])],
    ];
    const { status, body } = await upload(importForm(target.deviceId, "Press 7", files));
    expect(status).toBe(200);
    expect(body).toMatchObject({ fileCount: 4, versionNo: 1 });

    const commit = await client.commit.get.query({ id: body.commitId! });
    expect(commit).toMatchObject({ kind: "baseline", message: "Desktop import — Press 7", versionNo: 1n });
    expect(commit.files.map((f) => f.path).sort()).toEqual(["Zähler \"alt\".st", "bin/blob.dat", "main.st", "src/io/map.xml"]);
    expect(commit.files.find((f) => f.path === "bin/blob.dat")!.size).toBe(4);

    const plants = await client.catalog.listPlants.query();
    const importPlant = plants.find((p) => p.code === "IMPORT")!;
    const machine = importPlant.lines[0]!.cells[0]!.machines.find((m) => m.id === target.machineId)!;
    expect(machine.name).toBe("Press 7");
    expect(machine.devices.map((d) => [d.id, d.kind])).toEqual([[target.deviceId, "plc"]]);
  });

  it("finds the machine and device again by name and kind, and numbers the next version", async () => {
    const first = await client.catalog.createImportTarget.mutate({ machineName: "Press 8", deviceKind: "hmi" });
    const again = await client.catalog.createImportTarget.mutate({ machineName: "Press 8", deviceKind: "hmi" });
    expect(again).toEqual({ ...first, createdMachine: false });
    const robot = await client.catalog.createImportTarget.mutate({ machineName: "Press 8", deviceKind: "robot" });
    expect(robot.machineId).toBe(first.machineId);
    expect(robot.deviceId).not.toBe(first.deviceId);

    expect((await upload(importForm(first.deviceId, "Press 8", [["a.json", "{}"]]))).body.versionNo).toBe(1);
    expect((await upload(importForm(first.deviceId, "Press 8", [["a.json", "[]"]]))).body.versionNo).toBe(2);
  });

  it("uses an existing machine of the catalog when the name matches", async () => {
    await client.catalog.importDemoData.mutate();
    const demo = await demoMachine(client, "Curing Oven CO-22");
    const target = await client.catalog.createImportTarget.mutate({ machineName: "Curing Oven CO-22", deviceKind: "plc" });
    expect(target).toMatchObject({ machineId: demo.id, createdMachine: false });
  });

  it.each([
    ["an empty name", { machineName: "   ", deviceKind: "plc" }],
    ["an unknown device kind", { machineName: "X", deviceKind: "drive" }],
  ])("refuses an import target with %s", async (_case, input) => {
    expect((await rpcError(client.catalog.createImportTarget.mutate(input as never))).code).toBe("BAD_REQUEST");
  });

  it.each([
    ["an absolute path", "/etc/passwd", /absolute/],
    ["a drive-letter path", "C:/x.st", /absolute/],
    ["a path through ..", "src/../../x.st", /\.\./],
    ["a backslash", "src\\x.st", /backslash/],
  ])("refuses a file part named by %s, storing nothing", async (_case, name, message) => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: `Refusals ${name}`, deviceKind: "plc" });
    const { status, body } = await upload(importForm(target.deviceId, "R", [["good.st", "ok"], [name, "bad"]]));
    expect(status).toBe(400);
    expect(body.error).toMatch(message);
    expect(await headOf(target.deviceId)).toBeNull();
  });

  // The form encoding writes a line break of a file name as %0A or %0D; the others travel as they are.
  it.each([
    ["a line feed", "a%0Ab.st", '"a\\nb.st"'],
    ["a carriage return", "a%0Db.st", '"a\\rb.st"'],
    ["a tab", "a\tb.st", '"a\\tb.st"'],
  ])("refuses a file name with %s, naming it", async (_case, sent, shown) => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: `Control ${_case}`, deviceKind: "plc" });
    const body = rawForm(target.deviceId, [{ disposition: `form-data; name="file"; filename="${sent}"`, content: "x" }]);
    const { status, body: answer } = await upload(body, RAW_TYPE);
    expect(status).toBe(400);
    expect(answer.error).toBe(`File path contains a control character: ${shown}`);
    expect(await headOf(target.deviceId)).toBeNull();
  });

  it("refuses a file name with a NUL character", async () => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: "NUL test", deviceKind: "plc" });
    const body = rawForm(target.deviceId, [{ disposition: 'form-data; name="file"; filename="a\0b.st"', content: "x" }]);
    const { status, body: answer } = await upload(body, RAW_TYPE);
    expect(status).toBe(400);
    expect(answer.error).toBeTruthy();
    expect(await headOf(target.deviceId)).toBeNull();
  });

  it.each([
    ["no deviceId", (f: FormData) => f.delete("deviceId"), 400, /deviceId/],
    ["an unknown deviceId", (f: FormData) => f.set("deviceId", "no-such-device"), 404, /Device not found/],
    ["another kind", (f: FormData) => f.set("kind", "manual"), 400, /kind/],
    ["no file", (f: FormData) => f.delete("file"), 400, /no files/],
    ["a file twice", (f: FormData) => f.append("file", new Blob(["2"]), "a.st"), 400, /Duplicate/],
  ])("refuses an upload with %s", async (_case, change, status, message) => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: "Form checks", deviceKind: "plc" });
    const form = importForm(target.deviceId, "Form checks", [["a.st", "1"]]);
    change(form);
    const answer = await upload(form);
    expect(answer.status).toBe(status);
    expect(answer.body.error).toMatch(message);
  });

  it("refuses a body over the size limit with 413 and stores nothing", async () => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: "Too big", deviceKind: "plc" });
    const big = new Uint8Array(80 * 1024).fill(65);
    const { status, body } = await upload(importForm(target.deviceId, "Too big", [["big.bin", big]]));
    expect(status).toBe(413);
    expect(body.error).toMatch(/limit/);
    expect(await headOf(target.deviceId)).toBeNull();
    // The server still serves the next request.
    expect((await upload(importForm(target.deviceId, "Too big", [["small.bin", "ok"]]))).status).toBe(200);
  });

  it("refuses an oversized body sent without a length (chunked) with 413", async () => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: "Chunked", deviceKind: "plc" });
    const res = await uploadInPieces(server, token, importForm(target.deviceId, "Chunked", [["big.bin", new Uint8Array(200 * 1024)]]), 8192);
    expect(res.status).toBe(413);
    expect(((await res.json()) as UploadAnswer).error).toMatch(/limit/);
    expect(await headOf(target.deviceId)).toBeNull();
  });

  it("refuses an upload without a valid token with 401", async () => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: "No token", deviceKind: "plc" });
    const answer = await upload(importForm(target.deviceId, "No token", [["a.st", "1"]]), {}, false);
    expect(answer.status).toBe(401);
    expect(answer.body.error).toBeTruthy();
    const forged = await upload(importForm(target.deviceId, "No token", [["a.st", "1"]]), { Authorization: "Bearer x.y.z" }, false);
    expect(forged.status).toBe(401);
    expect(await headOf(target.deviceId)).toBeNull();
  });

  // The web view's form encoding writes `"` as %22 and leaves a backslash as it is.
  it.each([
    ["a backslash at the end", "ends\\", /backslash/],
    ["a backslash inside", "mid\\dle.st", /backslash/],
    ["a quotation mark", 'say "hi".st', null],
    ["a semicolon and an equals sign", "a;b=c.st", null],
    ["a percent sign", "100%.st", null],
    ["letters beyond ASCII and blanks", "Zähler  Ω.st", null],
  ])("keeps or refuses a file named with %s, never drops it", async (_case, name, refusal) => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: `Names ${name}`, deviceKind: "plc" });
    const files: [string, string][] = [["good.st", "ok"], [name, "named"], ["last.st", "end"]];
    const { status, body } = await upload(importForm(target.deviceId, "Names", files));
    if (refusal) {
      expect(status).toBe(400);
      expect(body.error).toMatch(refusal);
      expect(await headOf(target.deviceId)).toBeNull();
    } else {
      expect(status).toBe(200);
      // The answer counts every file of the form, and each is stored under its own name.
      expect(body.fileCount).toBe(files.length);
      const commit = await client.commit.get.query({ id: body.commitId! });
      expect(commit.files.map((f) => f.path).sort()).toEqual(files.map(([n]) => n).sort());
    }
  });

  it.each([
    ["a file name that cannot be read", 'filename="a\\"b.st"', /cannot be read/],
    ["no file name", "", /no file name/],
  ])("refuses a file part with %s rather than leave it out", async (_case, filename, message) => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: `Raw ${_case}`, deviceKind: "plc" });
    const body = rawForm(target.deviceId, [
      { disposition: 'form-data; name="file"; filename="good.st"', content: "ok" },
      { disposition: `form-data; name="file"${filename ? `; ${filename}` : ""}`, content: "x" },
    ]);
    const answer = await upload(body, RAW_TYPE);
    expect(answer.status).toBe(400);
    expect(answer.body.error).toMatch(message);
    expect(await headOf(target.deviceId)).toBeNull();
  });

  it("leaves no spool folder behind, whether the upload was stored or refused", async () => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: "Spool", deviceKind: "plc" });
    expect((await upload(importForm(target.deviceId, "Spool", [["a.st", "1"]]))).status).toBe(200);
    expect((await upload(importForm(target.deviceId, "Spool", [["a.st", "1"], ["../b.st", "2"]]))).status).toBe(400);
    expect((await upload(importForm(target.deviceId, "Spool", [["big.bin", new Uint8Array(80 * 1024)]]))).status).toBe(413);
    expect(readdirSync(spoolDir)).toEqual([]);
  });

  it("refuses a body that is not multipart", async () => {
    const answer = await upload(JSON.stringify({ deviceId: "x" }), { "Content-Type": "application/json" });
    expect(answer.status).toBe(400);
    expect(answer.body.error).toMatch(/multipart/);
  });
});

describe("spool folders left by a server that was killed", () => {
  it("are removed at start, while those of a running server stay", async () => {
    const spoolDir = mkdtempSync(join(tmpdir(), "qb-upload-test-"));
    const deadPid = spawnSync(process.execPath, ["-e", ""]).pid!;
    const dead = join(spoolDir, `qb-upload-${deadPid}-AbC123`);
    const running = join(spoolDir, `qb-upload-${process.pid}-XyZ789`);
    const other = join(spoolDir, "unrelated");
    for (const dir of [dead, running, other]) {
      mkdirSync(dir);
      writeFileSync(join(dir, "0.part"), "spooled bytes");
    }
    const server = await start({ spoolDir });
    try {
      expect([existsSync(dead), existsSync(running), existsSync(other)]).toEqual([false, true, true]);
    } finally {
      await server.close();
      rmSync(spoolDir, { recursive: true, force: true });
    }
  });
});

describe("the files of an upload of many parts", () => {
  let server: RunningServer;
  let client: Client;
  let token: string;
  beforeAll(async () => {
    server = await start({ uploadLimitBytes: 16 * 1024 * 1024 });
    ({ client, token } = await signedIn(server));
  });
  afterAll(() => server.close());

  /** Text of `size` bytes that no other file of the case holds: it starts with the file's number. */
  const contentOf = (i: number, size: number) => `<${i}>`.concat("abcdefghijklmnopqrstuvwxyz0123456789\n".slice(i % 37).repeat(Math.ceil(size / 10) + 1)).slice(0, size);

  // The body is written and read again in stretches that end anywhere: inside a file's bytes,
  // inside a part's headers, on a delimiter. Every file must get its own bytes, all of them.
  it.each([
    ["3,000 files of a few hundred bytes or none", Array.from({ length: 3000 }, (_, i) => (i * 37) % 600)],
    ["files around 64 KiB among one-byte ones", [65535, 1, 65536, 1, 65537, 1, 131072, 1, 131073, 1]],
    ["a large file between many small ones", [...Array<number>(500).fill(40), 3_000_000, ...Array<number>(500).fill(40)]],
  ])("stores each of %s with its own bytes", async (_case, sizes) => {
    const target = await client.catalog.createImportTarget.mutate({ machineName: `Parts ${_case}`, deviceKind: "plc" });
    const files = sizes.map((size, i): [string, string] => [`src/unit${i % 7}/file${i}.st`, contentOf(i, size)]);
    // Sent in pieces of an odd size, so that no piece ends where a part does.
    const res = await uploadInPieces(server, token, importForm(target.deviceId, "Parts", files), 4093);
    const answer = (await res.json()) as UploadAnswer;
    expect(res.status, answer.error).toBe(200);
    expect(answer.fileCount).toBe(files.length);

    const stored = new Map((await client.commit.get.query({ id: answer.commitId! })).files.map((f) => [f.path, f]));
    const contents = await Promise.all(files.map(([path]) => client.commit.getBlobContent.query({ sha: stored.get(path)!.sha })));
    const wrong = files.filter(([, content], i) => contents[i]!.content !== content).map(([path]) => path);
    expect(wrong).toEqual([]);
  });
});
