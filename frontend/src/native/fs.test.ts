import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./invoke", () => ({ invoke: vi.fn() }));

import { invoke } from "./invoke";
import { BaseDirectory, exists, mkdir, readDir, readFile, readTextFile, writeTextFile } from "./fs";

const invokeMock = vi.mocked(invoke);

function bytes(...values: number[]): ArrayBuffer {
  return new Uint8Array(values).buffer;
}

describe("fs binding", () => {
  beforeEach(() => {
    invokeMock.mockReset();
    invokeMock.mockResolvedValue(null);
  });

  it("sends paths and options by name, and no options when none are given", async () => {
    await mkdir("working/Main_Program-1", { baseDir: BaseDirectory.AppData, recursive: true });
    await readDir("/projects/line4");
    await readDir("working/x", { baseDir: BaseDirectory.AppData });
    await exists("working/x", { baseDir: BaseDirectory.AppData });
    expect(invokeMock.mock.calls).toEqual([
      ["plugin:fs|mkdir", { path: "working/Main_Program-1", options: { baseDir: 14, recursive: true } }],
      ["plugin:fs|read_dir", { path: "/projects/line4" }],
      ["plugin:fs|read_dir", { path: "working/x", options: { baseDir: 14 } }],
      ["plugin:fs|exists", { path: "working/x", options: { baseDir: 14 } }],
    ]);
  });

  it("writes text as the raw UTF-8 body with the path percent-encoded in a header", async () => {
    await writeTextFile("working/Zähler_1-id/program st", "// Zähler — version 2\n", {
      baseDir: BaseDirectory.AppData,
    });
    const [command, body, options] = invokeMock.mock.calls[0];
    expect(command).toBe("plugin:fs|write_text_file");
    expect(ArrayBuffer.isView(body)).toBe(true);
    expect(new TextDecoder().decode(body as Uint8Array)).toBe("// Zähler — version 2\n");
    expect(Array.from((body as Uint8Array).slice(0, 4))).toEqual([0x2f, 0x2f, 0x20, 0x5a]);
    expect(options).toEqual({
      headers: { path: "working%2FZ%C3%A4hler_1-id%2Fprogram%20st", options: '{"baseDir":14}' },
    });
  });

  it("reads files as bytes and text files as UTF-8 without a byte-order mark", async () => {
    invokeMock.mockResolvedValueOnce(bytes(0x00, 0xff, 0x41));
    expect(Array.from(await readFile("/projects/a.bin"))).toEqual([0x00, 0xff, 0x41]);
    expect(invokeMock).toHaveBeenLastCalledWith("plugin:fs|read_file", { path: "/projects/a.bin" });

    invokeMock.mockResolvedValueOnce(bytes(0xef, 0xbb, 0xbf, 0x68, 0xc3, 0xa9, 0xff, 0x0d, 0x0a));
    await expect(readTextFile("working/x/program.st", { baseDir: BaseDirectory.AppData })).resolves.toBe(
      "hé\ufffd\r\n",
    );
    expect(invokeMock).toHaveBeenLastCalledWith("plugin:fs|read_text_file", {
      path: "working/x/program.st",
      options: { baseDir: 14 },
    });
  });

  it("passes native failure texts through unchanged", async () => {
    const text = "failed to read directory at path: /x with error: No such file or directory (os error 2)";
    invokeMock.mockRejectedValueOnce(text);
    await expect(readDir("/x")).rejects.toBe(text);
  });
});
