// @vitest-environment node
// The encoding read back by the multipart parser the stand-in server uses, and compared with
// the runtime's own encoder of the same form.
import busboy from "busboy";
import { describe, expect, it } from "vitest";
import { encodeFormData, fileOfBytes } from "./formData";

interface Parsed {
  fields: [string, string][];
  files: { name: string; filename: string; type: string; bytes: Buffer }[];
}

function parse(body: Uint8Array, contentType: string): Promise<Parsed> {
  return new Promise((resolve, reject) => {
    const parsed: Parsed = { fields: [], files: [] };
    const parser = busboy({ headers: { "content-type": contentType }, preservePath: true, defParamCharset: "utf8" });
    parser.on("field", (name, value) => parsed.fields.push([name, value]));
    parser.on("file", (name, stream, info) => {
      const chunks: Buffer[] = [];
      stream.on("data", (chunk: Buffer) => chunks.push(chunk));
      stream.on("end", () => parsed.files.push({ name, filename: info.filename ?? "", type: info.mimeType, bytes: Buffer.concat(chunks) }));
    });
    parser.on("close", () => resolve(parsed));
    parser.on("error", reject);
    parser.end(Buffer.from(body));
  });
}

const everyByte = Uint8Array.from({ length: 512 }, (_, i) => i & 255);

function sampleForm() {
  const form = new FormData();
  form.append("deviceId", "dev-7");
  form.append("message", "Desktop import —  Zähler 3 ");
  form.append("kind", "baseline");
  form.append("file", new Blob([everyByte]), "firmware/image.bin");
  form.append("file", new Blob([]), "empty.dat");
  form.append("file", new File(["hi"], "notes.txt", { type: "text/plain" }), "docs/Prüfung 1.txt");
  // Bytes the page holds: written from memory, not read back.
  form.append("file", fileOfBytes(everyByte.subarray(7, 300), "held/Zähler.bin"));
  return form;
}

describe("form encoding", () => {
  it("keeps the parts in order with their names, file names, types and exact bytes", async () => {
    const { body, contentType } = await encodeFormData(sampleForm());
    expect(contentType).toMatch(/^multipart\/form-data; boundary=----WebKitFormBoundary[A-Za-z0-9]{16}$/);
    const parsed = await parse(body, contentType);
    expect(parsed.fields).toEqual([
      ["deviceId", "dev-7"],
      ["message", "Desktop import —  Zähler 3 "],
      ["kind", "baseline"],
    ]);
    expect(parsed.files.map(({ name, filename, type }) => [name, filename, type])).toEqual([
      ["file", "firmware/image.bin", "application/octet-stream"],
      ["file", "empty.dat", "application/octet-stream"],
      ["file", "docs/Prüfung 1.txt", "text/plain"],
      ["file", "held/Zähler.bin", "application/octet-stream"],
    ]);
    expect(parsed.files.map((file) => file.bytes)).toEqual([
      Buffer.from(everyByte),
      Buffer.alloc(0),
      Buffer.from("hi"),
      Buffer.from(everyByte.subarray(7, 300)),
    ]);
  });

  it("writes what the runtime's own encoder writes, boundary aside", async () => {
    const form = sampleForm();
    form.append("file", new Blob(["x"]), 'a "quoted"\r\nname');
    const ours = await encodeFormData(form);
    const theirs = new Response(form);
    const theirBoundary = theirs.headers.get("content-type")!.split("boundary=")[1];
    const ourBoundary = ours.contentType.split("boundary=")[1];
    const theirText = Buffer.from(await theirs.arrayBuffer()).toString("latin1").replaceAll(theirBoundary, "B");
    expect(Buffer.from(ours.body).toString("latin1").replaceAll(ourBoundary, "B")).toBe(theirText);
  });

  it("draws a new boundary for every form", async () => {
    const [a, b] = await Promise.all([encodeFormData(new FormData()), encodeFormData(new FormData())]);
    expect(a.contentType).not.toBe(b.contentType);
    expect(new TextDecoder().decode(a.body)).toBe(`--${a.contentType.split("boundary=")[1]}--\r\n`);
  });
});
