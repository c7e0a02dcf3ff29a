import { afterEach, describe, expect, it, vi } from "vitest";
import { RpcError } from "../auth/rpcApi";
import { encodeFormData } from "../native/formData";
import {
  buildUploadForm,
  folderNameOf,
  BODY_TOO_LARGE_TEXT,
  FolderListingError,
  importFailureText,
  listingFailureText,
  readUploadAnswer,
  uploadNameOf,
  walkFolder,
  type WalkedFile,
} from "./importFolder";
import { installFakeShell, type FakeShell, type Tree } from "../testing/fakeShell";

let shell: FakeShell | undefined;
afterEach(() => shell?.uninstall());

function nativeTree(root: string, tree: Tree, listFails: string[] = []) {
  shell = installFakeShell();
  shell.addTree(root, tree, listFails);
}

async function walked(files: WalkedFile[]) {
  return files.map((file) => [file.name, new TextDecoder().decode(file.bytes)]);
}

describe("folder walk", () => {
  it("takes every file depth first in listing order, named relative to the folder with /", async () => {
    nativeTree("C:\\Projects\\Line 4", {
      "z.txt": "last first",
      src: { io: { "map.xml": "<map/>" }, "main.st": "PROGRAM" },
      ".hidden": "",
      "Zähler ü.st": "x",
      empty: {},
    });
    const files: WalkedFile[] = [];
    await walkFolder("C:\\Projects\\Line 4", "", files);
    expect(await walked(files)).toEqual([
      ["z.txt", "last first"],
      ["src/io/map.xml", "<map/>"],
      ["src/main.st", "PROGRAM"],
      [".hidden", ""],
      ["Zähler ü.st", "x"],
    ]);
    // One call at a time, each absolute path joined with "/".
    expect(shell!.calls.map(({ command, args }) => `${command.split("|")[1]} ${String(args.path)}`)).toEqual([
      "read_dir C:\\Projects\\Line 4",
      "read_file C:\\Projects\\Line 4/z.txt",
      "read_dir C:\\Projects\\Line 4/src",
      "read_dir C:\\Projects\\Line 4/src/io",
      "read_file C:\\Projects\\Line 4/src/io/map.xml",
      "read_file C:\\Projects\\Line 4/src/main.st",
      "read_file C:\\Projects\\Line 4/.hidden",
      "read_file C:\\Projects\\Line 4/Zähler ü.st",
      "read_dir C:\\Projects\\Line 4/empty",
    ]);
  });

  it("skips unreadable entries and entries without a name", async () => {
    nativeTree("/p", { "": "nameless", "link-to-folder": new Error("is a directory"), "a.st": "a", locked: new Error("denied"), "b.st": "b" });
    const files: WalkedFile[] = [];
    await walkFolder("/p", "", files);
    expect(await walked(files)).toEqual([["a.st", "a"], ["b.st", "b"]]);
  });

  it.each([
    ["the folder itself", "/p", "", 'Could not list the folder "P": failed to read directory /p'],
    ["a subfolder met on the way", "/p/sub/deep", "sub/deep", 'Could not list the folder "P/sub/deep": failed to read directory /p/sub/deep'],
  ])("fails the whole walk when %s cannot be listed, naming it", async (_, failing, relative, text) => {
    nativeTree("/p", { "a.st": "a", sub: { deep: { "b.st": "b" } } }, [failing]);
    const failure = await walkFolder("/p", "", []).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(FolderListingError);
    expect(failure).toMatchObject({ relativePath: relative, nativeText: `failed to read directory ${failing}` });
    expect(listingFailureText("P", failure as FolderListingError)).toBe(text);
  });

  it.each([
    ["/home/ada/Line 4", "Line 4"],
    ["C:\\Projects\\Zähler", "Zähler"],
    ["C:\\Projects/mixed\\M01", "M01"],
    ["/", ""],
    ["D:\\", ""],
  ])("names the folder %j %j", (path, name) => {
    expect(folderNameOf(path)).toBe(name);
  });
});

function chosenFile(name: string, relativePath: string, content: string, type = "") {
  const file = new File([content], name, { type });
  Object.defineProperty(file, "webkitRelativePath", { value: relativePath });
  return file;
}

describe("upload form", () => {
  it("names files of either source relative to the chosen folder", () => {
    expect(uploadNameOf({ name: "sub/main.st", bytes: new TextEncoder().encode("x") })).toBe("sub/main.st");
    expect(uploadNameOf(chosenFile("main.st", "Project1/sub/main.st", "x"))).toBe("sub/main.st");
    expect(uploadNameOf(chosenFile("top.st", "Project1/top.st", "x"))).toBe("top.st");
    expect(uploadNameOf(chosenFile("loose.st", "", "x"))).toBe("loose.st");
  });

  it("sends deviceId, message, kind, then one file part per file in order", async () => {
    const form = buildUploadForm(
      "dev-7",
      " Welder 3 ",
      [{ name: "src/io/map.xml", bytes: new TextEncoder().encode("<map/>") }, chosenFile("notes.txt", "P/docs/notes.txt", "hi", "text/plain")],
    );
    const parts = [...form.entries()];
    expect(parts.map(([name]) => name)).toEqual(["deviceId", "message", "kind", "file", "file"]);
    expect(parts.slice(0, 3).map(([, value]) => value)).toEqual(["dev-7", "Desktop import —  Welder 3 ", "baseline"]);
    const [walkedPart, chosenPart] = parts.slice(3).map(([, value]) => value as File);
    expect([walkedPart.name, walkedPart.type, await walkedPart.text()]).toEqual(["src/io/map.xml", "", "<map/>"]);
    expect([chosenPart.name, chosenPart.type, await chosenPart.text()]).toEqual(["docs/notes.txt", "text/plain", "hi"]);
  });
});

describe("upload form encoding", () => {
  it("writes walked files from the bytes read, reading back only the chooser's files", async () => {
    nativeTree("/p", { "a.st": "alpha", sub: { "b.bin": "beta" } });
    const files: WalkedFile[] = [];
    await walkFolder("/p", "", files);
    const readBack = vi.spyOn(Blob.prototype, "arrayBuffer");
    try {
      const form = buildUploadForm("dev-7", "M", [...files, chosenFile("c.txt", "P/c.txt", "gamma")]);
      const { body } = await encodeFormData(form);
      expect(readBack).toHaveBeenCalledTimes(1);
      const text = new TextDecoder().decode(body);
      for (const [name, content] of [["a.st", "alpha"], ["sub/b.bin", "beta"], ["c.txt", "gamma"]]) {
        expect(text).toContain(`filename="${name}"\r\nContent-Type: application/octet-stream\r\n\r\n${content}\r\n`);
      }
    } finally {
      readBack.mockRestore();
    }
  });
});

describe("upload outcome", () => {
  const answer = (body: string, status: number) => new Response(body, { status });

  it.each([
    ["success", answer('{"fileCount":3,"versionNo":2}', 200), { fileCount: 3, versionNo: 2 }],
    ["success without a version", answer('{"fileCount":1}', 201), { fileCount: 1, versionNo: undefined }],
    ["success with a null version", answer('{"fileCount":1,"versionNo":null}', 200), { fileCount: 1, versionNo: null }],
  ])("reads %s", async (_, response, result) => {
    await expect(readUploadAnswer(response)).resolves.toEqual(result);
  });

  it.each([
    ["413 without JSON", answer("<html>too large</html>", 413), "Upload failed (413)"],
    ["an error text", answer('{"error":"Device dev-7 not found"}', 404), "Device dev-7 not found"],
    ["an error text with a 200-range miss", answer('{"error":"Upload is larger than the limit of 10 bytes"}', 413), "Upload is larger than the limit of 10 bytes"],
    ["a null error", answer('{"error":null}', 500), "Upload failed (500)"],
    ["an empty body", answer("", 502), "Upload failed (502)"],
  ])("fails on %s with the text shown", async (_, response, text) => {
    const failure = await readUploadAnswer(response).catch((error: unknown) => error);
    expect(importFailureText(failure)).toBe(text);
  });

  it("fails a success that is not JSON with the JSON reader's message", async () => {
    let expected = "";
    try {
      JSON.parse("not json");
    } catch (error) {
      expected = (error as Error).message;
    }
    const failure = await readUploadAnswer(answer("not json", 200)).catch((error: unknown) => error);
    expect(importFailureText(failure)).toBe(expected);
  });

  it.each([
    ["a native plain text", "error sending request for url (http://localhost:3000/api/agent/sync)", "Import failed"],
    ["a scope refusal", "url not allowed on the configured scope: http://x/api/agent/sync", "Import failed"],
    ["an error without a message", new Error(""), "Import failed"],
    ["an RPC error", new RpcError("Machine name is required"), "Machine name is required"],
    ["the shell's refusal of a body too large", BODY_TOO_LARGE_TEXT, "The folder is too large to upload: the request body is larger than the 1 GiB limit"],
  ])("shows %s as %j", (_, failure, text) => {
    expect(importFailureText(failure)).toBe(text);
  });
});
