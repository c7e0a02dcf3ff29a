import { describe, expect, it } from "vitest";
import { boundaryOf, PartHeaders } from "../src/multipart.js";

async function through(body: Buffer, boundary: string, chunkSize: number) {
  const stream = new PartHeaders(boundary);
  const out: Buffer[] = [];
  stream.on("data", (b: Buffer) => out.push(b));
  const ended = new Promise((r) => stream.on("end", r));
  for (let at = 0; at < body.length; at += chunkSize) stream.write(body.subarray(at, at + chunkSize));
  stream.end();
  await ended;
  return { text: Buffer.concat(out).toString("latin1"), parts: stream.parts };
}

describe("part headers on their way to the parser", () => {
  const boundary = "----qbBoundary7";
  const body = Buffer.from(
    [
      `--${boundary}`,
      'Content-Disposition: form-data; name="deviceId"',
      "",
      "dev-1",
      `--${boundary}`,
      'Content-Disposition: form-data; name="file"; filename="ends\\"',
      "Content-Type: application/octet-stream",
      "",
      // File content is passed as it is, backslashes and header-like lines included.
      "a\\b\r\nContent-Disposition: x\\y\r\n\r\n",
      `--${boundary}--`,
      "",
    ].join("\r\n"),
    "latin1",
  );
  const expected = [
    "",
    `--${boundary}`,
    'Content-Disposition: form-data; name="deviceId"',
    "",
    "dev-1",
    `--${boundary}`,
    'Content-Disposition: form-data; name="file"; filename="ends\\\\"',
    "Content-Type: application/octet-stream",
    "",
    "a\\b\r\nContent-Disposition: x\\y\r\n\r\n",
    `--${boundary}--`,
    "",
  ].join("\r\n");

  it("doubles backslashes in the headers only, and counts the parts, however the body is cut", async () => {
    for (const size of [1, 2, 3, 5, 7, 16, 31, body.length]) {
      expect(await through(body, boundary, size)).toEqual({ text: expected, parts: 2 });
    }
  });

  it.each([
    ["multipart/form-data; boundary=abc", "abc"],
    ['multipart/form-data; boundary="a b"', "a b"],
    ["multipart/form-data", null],
  ])("reads the boundary of %s", (type, boundary) => {
    expect(boundaryOf(type)).toBe(boundary);
  });
});
