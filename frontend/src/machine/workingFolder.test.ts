import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dataDir, installFakeShell, type FakeShell } from "../testing/fakeShell";
import {
  checkComponentId,
  placeholderProgram,
  readWorkingFiles,
  sanitizeFolderName,
  workingFolderPath,
  writeWorkingProgram,
} from "./workingFolder";

const id = "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f";
const upperId = "3F2A9C1E-7B4D-4E8A-9C0F-1A2B3C4D5E6F";
const folder = `working/Main_Program-${id}`;

let disk: FakeShell;
beforeEach(() => {
  disk = installFakeShell();
});
afterEach(() => disk.uninstall());

describe("folder names", () => {
  it.each([
    ["Pump Ctrl.B", "Pump_Ctrl_B"],
    ["Zähler/1", "Z_hler_1"],
    ["a\\b:c", "a_b_c"],
    ["Robot 🤖", "Robot___"],
    ["keep_this-ONE9", "keep_this-ONE9"],
    ["", ""],
  ])("%j becomes %j", (name, sanitized) => {
    expect(sanitizeFolderName(name)).toBe(sanitized);
    expect(sanitizeFolderName(name)).toHaveLength(name.length);
  });

  it.each([
    [id, true],
    [upperId, true],
    ["3f2a9c1e-7b4d-Ze8a-9c0f-1a2b3c4d5e6f", false],
    ["3f2a9c1e7b4d4e8a9c0f1a2b3c4d5e6f", false],
    [` ${id}`, false],
    [`${id} `, false],
    [`${id}\n`, false],
    ["../../etc", false],
    ["", false],
  ])("the id %j passes: %s", (candidate, passes) => {
    if (passes) expect(checkComponentId(candidate)).toBe(candidate);
    else expect(() => checkComponentId(candidate)).toThrow("Invalid component ID");
  });
});

describe("placeholder program", () => {
  it("has five lines with the name unchanged, the version's digits and a final line feed", () => {
    expect(placeholderProgram("Zähler/1", 12345678901234567890n)).toBe(
      "// Zähler/1 \u2014 version 12345678901234567890\n// Downloaded for offline editing\nPROGRAM Main\n  // PLC program placeholder\nEND_PROGRAM\n",
    );
    expect(placeholderProgram("Main", null).split("\n")[0]).toBe("// Main — version 0");
  });
});

describe("writing the program", () => {
  it("creates the folder, writes program.st and answers its absolute path", async () => {
    const path = await writeWorkingProgram("Pump Ctrl.B", upperId, "first");
    expect(path).toBe(`${dataDir}/working/Pump_Ctrl_B-${upperId}/program.st`);
    expect(disk.calls.slice(0, 2)).toEqual([
      { command: "plugin:fs|mkdir", args: { path: `working/Pump_Ctrl_B-${upperId}`, options: { baseDir: 14, recursive: true } } },
      { command: "plugin:fs|write_text_file", args: { path: `working/Pump_Ctrl_B-${upperId}/program.st`, text: "first" } },
    ]);

    // A second write replaces only program.st.
    disk.addFile(`working/Pump_Ctrl_B-${upperId}/notes.txt`, "mine");
    await writeWorkingProgram("Pump Ctrl.B", upperId, "second");
    expect(disk.text(`working/Pump_Ctrl_B-${upperId}/program.st`)).toBe("second");
    expect(disk.text(`working/Pump_Ctrl_B-${upperId}/notes.txt`)).toBe("mine");
  });

  it("uses a folder beginning with '-' for an empty name", async () => {
    await writeWorkingProgram("", id, "x");
    expect(disk.text(`working/-${id}/program.st`)).toBe("x");
  });

  it.each([["not-a-uuid"], [`${id}\n`], [` ${id}`]])("refuses the id %j before touching the disk", async (bad) => {
    await expect(writeWorkingProgram("Main", bad, "x")).rejects.toThrow("Invalid component ID");
    await expect(readWorkingFiles("Main", bad)).rejects.toThrow("Invalid component ID");
    expect(disk.calls).toEqual([]);
  });

  it("fails with the native text and keeps what was written when the path service fails", async () => {
    disk.failures.path = "the data directory is unknown";
    await expect(writeWorkingProgram("Main Program", id, "x")).rejects.toBe("the data directory is unknown");
    expect(disk.text(`${folder}/program.st`)).toBe("x");
  });
});

describe("the folder's absolute path", () => {
  it("joins the data directory and the relative path without touching the disk", async () => {
    expect(await workingFolderPath("Main Program", id)).toBe(`${dataDir}/${folder}`);
    expect(disk.commands()).toEqual(["plugin:path|resolve_directory"]);
  });

  it("uses the backslash after a Windows data directory", async () => {
    vi.resetModules();
    vi.doMock("../native/path", async (original) => ({
      ...(await original<typeof import("../native/path")>()),
      appDataDir: async () => "C:\\Users\\olivia\\AppData\\Roaming\\com.quillbrace.desktop",
    }));
    const fresh = await import("./workingFolder");
    expect(await fresh.workingFolderPath("Main Program", id)).toBe(
      `C:\\Users\\olivia\\AppData\\Roaming\\com.quillbrace.desktop\\${folder}`,
    );
    vi.doUnmock("../native/path");
  });
});

describe("reading the folder back", () => {
  it("walks depth-first in listing order, folders in their place, with relative paths", async () => {
    disk.addFile(`${folder}/lib/util.st`, "util");
    disk.addFile(`${folder}/lib/deep/x.st`, "x");
    disk.addFile(`${folder}/lib/z.st`, "");
    disk.addFolder(`${folder}/empty`);
    disk.addFile(`${folder}/program.st`, "main");
    disk.addFile(`${folder}/.hidden`, "h");
    expect(await readWorkingFiles("Main Program", id)).toEqual([
      { path: "lib/util.st", content: "util" },
      { path: "lib/deep/x.st", content: "x" },
      { path: "lib/z.st", content: "" },
      { path: "program.st", content: "main" },
      { path: ".hidden", content: "h" },
    ]);
    expect(disk.calls[0]).toEqual({ command: "plugin:fs|read_dir", args: { path: folder, options: { baseDir: 14 } } });
  });

  it("decodes UTF-8 with U+FFFD for invalid bytes and drops a byte-order mark", async () => {
    disk.addFile(`${folder}/bom.st`, new Uint8Array([0xef, 0xbb, 0xbf, 0x41, 0x0d, 0x0a]));
    disk.addFile(`${folder}/bad.bin`, new Uint8Array([0x41, 0xff, 0xc3, 0x42]));
    expect(await readWorkingFiles("Main Program", id)).toEqual([
      { path: "bom.st", content: "A\r\n" },
      { path: "bad.bin", content: "A\ufffd\ufffdB" },
    ]);
  });

  it("answers an empty list for an empty folder and fails for one never written", async () => {
    await expect(readWorkingFiles("Main Program", id)).rejects.toBe(
      `failed to read directory at path: ${dataDir}/${folder} with error: No such file or directory (os error 2)`,
    );
    disk.addFolder(folder);
    expect(await readWorkingFiles("Main Program", id)).toEqual([]);
  });

  it("fails whole at the first unreadable file or link, never walking a link", async () => {
    disk.addFile(`${folder}/program.st`, "main");
    disk.addLink(`${folder}/shared`);
    await expect(readWorkingFiles("Main Program", id)).rejects.toMatch(/^failed to read file as text at path: .*shared/);
    expect(disk.commands().filter((c) => c === "plugin:fs|read_dir")).toHaveLength(1);
  });
});
