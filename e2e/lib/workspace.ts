// Steps of the machine workspace shared by its tests and its screenshot script: demo records,
// a desktop whose folder handler records what it opens, and helpers for the page.
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Client } from "../../server/test/helpers";
import type { Session } from "./webdriver";

export async function machineIdOf(client: Client, code: string): Promise<string> {
  const machine = (await client.catalog.listMachines.query()).find((m) => m.code === code);
  if (!machine) throw new Error(`no demo machine ${code}`);
  return machine.id;
}

export async function componentOf(client: Client, machineId: string, name: string) {
  const found = (await client.component.list.query()).find((c) => c.device.machine.id === machineId && c.name === name);
  if (!found) throw new Error(`no component ${name} on ${machineId}`);
  return found;
}

/**
 * A home for a launch whose desktop opens folders with a recorder: it appends each path it is
 * given to the returned record file.
 */
export function homeWithFolderRecorder(): { home: string; record: string } {
  const home = mkdtempSync(join(tmpdir(), "qb-e2e-"));
  const record = join(home, "opened-folders.txt");
  const script = join(home, "record-folder");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const applications = join(home, ".local/share/applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, "qb-record-folder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Folder recorder\nExec=${script} %f\nMimeType=inode/directory;\nNoDisplay=true\n`,
  );
  mkdirSync(join(home, ".config"), { recursive: true });
  writeFileSync(join(home, ".config/mimeapps.list"), "[Default Applications]\ninode/directory=qb-record-folder.desktop\n");
  return { home, record };
}

// Page-side helpers: rows of the components table by name, buttons by text or title.
const pageHelpers = `
  const rowOf = (name) => [...document.querySelectorAll("tbody tr")].find((tr) => tr.cells[0]?.textContent === name);
  const byText = (root, selector, text) => [...root.querySelectorAll(selector)].find((el) => el.textContent.trim() === text);
`;

/** The cells' texts of a component's row, or null while it is not shown. */
export function rowCells(session: Session, name: string): Promise<string[] | null> {
  return session.execute(`${pageHelpers} const row = rowOf(arguments[0]); return row ? [...row.cells].map((c) => c.textContent) : null;`, [name]);
}

/** Clicks, in a component's row, the button with this text or title. */
export async function clickInRow(session: Session, name: string, label: string): Promise<void> {
  const clicked = await session.execute<boolean>(
    `${pageHelpers} const row = rowOf(arguments[0]);
     const button = row && [...row.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[1] || b.title === arguments[1]);
     if (!button || button.disabled) return false;
     button.click();
     return true;`,
    [name, label],
  );
  if (!clicked) throw new Error(`no enabled button ${label} in the row ${name}`);
}

/** Clicks the first element of `selector` whose text is `text`. */
export async function clickText(session: Session, selector: string, text: string): Promise<void> {
  const clicked = await session.execute<boolean>(
    `${pageHelpers} const el = byText(document, arguments[0], arguments[1]); if (!el) return false; el.click(); return true;`,
    [selector, text],
  );
  if (!clicked) throw new Error(`nothing ${selector} reads ${text}`);
}

/** Chooses a value in a select of the open dialog, as a user's pick does, once it is offered. */
export async function choose(session: Session, index: number, value: string): Promise<void> {
  await eventually(
    () =>
      session.execute<boolean>(
        `const select = document.querySelectorAll("[role=dialog] select")[arguments[0]];
         if (!select || ![...select.options].some((o) => o.value === arguments[1])) return false;
         const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
         setter.call(select, arguments[1]);
         select.dispatchEvent(new Event("change", { bubbles: true }));
         return true;`,
        [index, value],
      ),
    `the option ${value} in the dialog's select ${index}`,
  );
}

/** Waits until the page's text holds `text`. */
export async function waitForText(session: Session, text: string, timeoutMs = 10_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await session.execute<boolean>("return document.body.innerText.includes(arguments[0]);", [text])) return;
    if (Date.now() > deadline) {
      const body = await session.execute<string>("return document.body.innerText;");
      throw new Error(`timed out waiting for ${JSON.stringify(text)}; the page reads:\n${body}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Waits until `check` holds, polling. */
export async function eventually<T>(check: () => Promise<T | undefined | null | false>, what: string, timeoutMs = 10_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
