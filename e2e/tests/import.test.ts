// The project folder import in the real shell: the folder comes from the native picker, and its
// files arrive on the stand-in server byte for byte under their relative names; a refused
// upload stores nothing.
import { randomBytes } from "node:crypto";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import Database from "better-sqlite3";
import { expect, it } from "vitest";
import type { ServerOptions } from "../../server/src/server";
import { chooseInNativeDialog, clickButton, waitForText, xdotoolOn } from "../lib/floor";
import { signIn } from "../lib/demo";
import type { Launch } from "../lib/harness";
import { perTest } from "../lib/perTest";

const run = perTest();
// The test's window and the server's data folder, once `start` has made them.
let app: Launch | undefined;
let dataDir: string | undefined;

async function start(options: ServerOptions = {}): Promise<Launch> {
  dataDir = run.folder("qb-import-");
  await run.server({ dataDir, ...options });
  app = await run.launch();
  await signIn(app.session);
  await waitForText(app.session, (text) => text.includes("No machines yet"));
  return app;
}

/** A project with nesting, an empty and a binary file, spaces and umlauts, and a link to a folder. */
function writeProject(root: string): Map<string, Buffer> {
  const files = new Map<string, Buffer>([
    ["main.st", Buffer.from("PROGRAM Main\n  Motor := TRUE;\nEND_PROGRAM\n")],
    ["src/io/map.xml", Buffer.from('<map><in addr="%I0.0"/></map>')],
    ["src/a/b/c/d/e/f/g/h/i/j/deep.txt", Buffer.from("deep")],
    ["Hauptprogramm für Zelle 1.st", Buffer.from("(* Zähler *)\n", "utf8")],
    ["empty.dat", Buffer.alloc(0)],
    ["firmware.bin", Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, i) => i)), randomBytes(200_000)])],
    [".hidden", Buffer.from("x")],
  ]);
  for (const [name, bytes] of files) {
    mkdirSync(join(root, name, ".."), { recursive: true });
    writeFileSync(join(root, name), bytes);
  }
  symlinkSync(join(root, "src"), join(root, "linked-src"));
  return files;
}

/** What the server stored as the newest baseline of the machine's device, by path. */
function storedBaseline(machineName: string): Map<string, Buffer> | undefined {
  const db = new Database(join(dataDir!, "quillbrace.db"), { readonly: true });
  try {
    const commit = db
      .prepare<[string], { tree_sha: string; message: string; kind: string }>(
        `SELECT c.tree_sha, c.message, c.kind FROM commits c
           JOIN components co ON co.id = c.component_id
           JOIN devices d ON d.id = co.device_id
           JOIN machines m ON m.id = d.machine_id
          WHERE m.name = ? AND d.kind = 'plc' ORDER BY c.version_no DESC LIMIT 1`,
      )
      .get(machineName);
    if (!commit) return undefined;
    expect([commit.kind, commit.message]).toEqual(["baseline", `Desktop import — ${machineName}`]);
    const rows = db
      .prepare<[string], { path: string; content: Buffer }>(
        "SELECT te.path, b.content FROM tree_entries te JOIN blobs b ON b.sha = te.blob_sha WHERE te.tree_sha = ?",
      )
      .all(commit.tree_sha);
    return new Map(rows.map((row) => [row.path, Buffer.from(row.content)]));
  } finally {
    db.close();
  }
}

async function openImportDialog(app: Launch) {
  await clickButton(app.session, "Import Project Folder");
  await waitForText(app.session, (text) => text.includes("Choose folder..."), "[role=dialog]");
}

it("imports a folder from the native picker as a PLC baseline of a new machine, byte for byte", async () => {
  const { session, home } = await start();
  const folder = join(home, "projects", "Zähler Linie 4");
  const files = writeProject(folder);

  await openImportDialog(app!);
  await session.click("#import-folder");
  chooseInNativeDialog("Select Project Folder", folder);
  await waitForText(session, (text) => text.includes(`Zähler Linie 4 — ${files.size} files`), "[role=dialog]");
  expect(await session.execute<string>("return document.querySelector('#import-machine-name').value")).toBe("Zähler Linie 4");

  await clickButton(session, `Import ${files.size} files`);
  const done = await waitForText(session, (text) => text.includes("Import complete"), "[role=dialog]", 30_000);
  expect(done).toContain(`${files.size} files imported — version 1`);
  expect(storedBaseline("Zähler Linie 4")).toEqual(files);

  // The floor behind the dialog has left its empty state; Done closes the dialog.
  await waitForText(session, (text) => text.includes("1 machines across 1 plants"));
  await clickButton(session, "Done");
  await waitForText(session, (text) => !text.includes("Import complete"), "body");
  expect(await waitForText(session, (text) => text.includes("Zähler Linie 4"), "main")).toContain("1 devices");
});

// The web view opens its own chooser only within a user's click, which a cancelled native picker
// has long left behind, and WebDriver cannot pick a folder in a directory input: so this checks
// that the page asks the web view for its chooser; choosing there is the unit tests' part.
it("asks the web view for its own chooser when the native picker is cancelled", async () => {
  const { session } = await start();
  await session.execute(`const click = HTMLInputElement.prototype.click;
    window.__chooserAsked = [];
    HTMLInputElement.prototype.click = function () {
      window.__chooserAsked.push({ type: this.type, directory: this.hasAttribute("webkitdirectory"), multiple: this.multiple });
      return click.call(this);
    };`);
  await openImportDialog(app!);
  await session.click("#import-folder");
  xdotoolOn("Select Project Folder", "key", "Escape");
  for (let attempt = 0; attempt < 100; attempt++) {
    const asked = await session.execute<unknown[]>("return window.__chooserAsked");
    if (asked.length > 0) {
      expect(asked).toEqual([{ type: "file", directory: true, multiple: true }]);
      break;
    }
    if (attempt === 99) throw new Error("the page never asked for the web view's chooser");
    await new Promise((r) => setTimeout(r, 100));
  }
  expect(await waitForText(session, () => true, "[role=dialog]")).toContain("Choose folder...");
});

it("lands only the newest pick when a long walk is replaced, and uploads only its files", { timeout: 180_000 }, async () => {
  const { session, home } = await start();
  const many = join(home, "projects", "Many");
  mkdirSync(many, { recursive: true });
  for (let i = 0; i < 6000; i++) writeFileSync(join(many, `f${i}.st`), `file ${i}`);
  const alpha = join(home, "projects", "Alpha");
  // No lone subfolder: the chooser would complete the typed path into it.
  const alphaFiles = new Map([
    ["a.st", Buffer.from("A")],
    ["b.st", Buffer.from("B")],
    ["c.st", Buffer.from("C")],
  ]);
  for (const [name, bytes] of alphaFiles) {
    mkdirSync(join(alpha, name, ".."), { recursive: true });
    writeFileSync(join(alpha, name), bytes);
  }
  const machineName = () => session.execute<string>("return document.querySelector('#import-machine-name').value");
  const importDisabled = () =>
    session.execute<boolean>(`return [...document.querySelectorAll("[role=dialog] button")].find((b) => b.innerText.trim().startsWith("Import")).disabled`);

  // How long the long walk takes alone, to know when a replaced one has surely ended.
  await openImportDialog(app!);
  const started = Date.now();
  await session.click("#import-folder");
  chooseInNativeDialog("Select Project Folder", many);
  await waitForText(session, (text) => text.includes("Many — 6000 files"), "[role=dialog]", 120_000);
  const walkMs = Date.now() - started;
  // Emptied by the user, so that the next pick fills it in.
  await session.execute(`const input = document.querySelector('#import-machine-name');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "");
    input.dispatchEvent(new Event("input", { bubbles: true }));`);

  await session.click("#import-folder");
  chooseInNativeDialog("Select Project Folder", many);
  for (let attempt = 0; (await machineName()) !== "Many"; attempt++) {
    if (attempt === 100) throw new Error("the second pick never filled in the machine name");
    await new Promise((r) => setTimeout(r, 100));
  }
  expect(await waitForText(session, () => true, "[role=dialog]")).toContain("Choose folder...");
  expect(await importDisabled()).toBe(true);
  await session.click("#import-folder");
  chooseInNativeDialog("Select Project Folder", alpha);
  await waitForText(session, (text) => text.includes("Alpha — 3 files"), "[role=dialog]");
  expect(await machineName()).toBe("Alpha");

  // The replaced walk ends meanwhile; its files never land.
  await new Promise((r) => setTimeout(r, walkMs + 3000));
  expect(await waitForText(session, () => true, "[role=dialog]")).toContain("Alpha — 3 files");
  expect(await machineName()).toBe("Alpha");
  await clickButton(session, "Import 3 files");
  await waitForText(session, (text) => text.includes("Import complete"), "[role=dialog]", 30_000);
  expect(storedBaseline("Alpha")).toEqual(alphaFiles);
  expect(storedBaseline("Many")).toBeUndefined();
});

it("shows the server's refusal of an upload over its limit and stores nothing", async () => {
  const { session, home } = await start({ uploadLimitBytes: 4096 });
  const folder = join(home, "projects", "Big");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "image.bin"), randomBytes(64 * 1024));

  await openImportDialog(app!);
  await session.click("#import-folder");
  chooseInNativeDialog("Select Project Folder", folder);
  await waitForText(session, (text) => text.includes("Big — 1 files"), "[role=dialog]");
  await clickButton(session, "Import 1 files");
  const error = await waitForText(session, (text) => text.includes("Try again"), "[role=dialog]", 30_000);
  expect(error).toContain("Upload is larger than the limit of 4096 bytes");
  expect(storedBaseline("Big")).toBeUndefined();

  await clickButton(session, "Try again");
  await waitForText(session, (text) => text.includes("Big — 1 files"), "[role=dialog]");
});
