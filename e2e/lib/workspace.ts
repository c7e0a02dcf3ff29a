// Flows of the machine workspace shared by its tests and its screenshot script: the stand-in
// server with the demo data on the development port, a signed-in window, and page helpers.
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createTRPCClient, httpBatchLink } from "@trpc/client";
import superjson from "superjson";
import type { AppRouter } from "../../server/src/router";
import { startServer, type RunningServer } from "../../server/src/server";
import { DEFAULT_DEMO_PASSWORD, DEFAULT_OPERATOR_EMAIL } from "../../server/src/settings";
import { pageOrigin } from "./harness";
import type { Session } from "./webdriver";

// The permission set admits the local development server on port 3000 only.
export const serverUrl = "http://localhost:3000";

export type ServerClient = ReturnType<typeof createTRPCClient<AppRouter>>;

/** The stand-in server with the demo data, and an RPC client signed in as the operator. */
export async function startDemoServer(): Promise<{ server: RunningServer; client: ServerClient }> {
  const server = await startServer({ host: "127.0.0.1", port: 3000, dbPath: ":memory:", log: () => {} });
  const login = await fetch(`${server.url}/api/auth/desktop-login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: DEFAULT_OPERATOR_EMAIL, password: DEFAULT_DEMO_PASSWORD }),
  });
  const { token } = (await login.json()) as { token: string };
  const client = createTRPCClient<AppRouter>({
    links: [httpBatchLink({ url: `${server.url}/api/trpc`, transformer: superjson, headers: { Authorization: `Bearer ${token}` } })],
  });
  await client.catalog.importDemoData.mutate();
  return { server, client };
}

export async function machineIdOf(client: ServerClient, code: string): Promise<string> {
  const machine = (await client.catalog.listMachines.query()).find((m) => m.code === code);
  if (!machine) throw new Error(`no demo machine ${code}`);
  return machine.id;
}

export async function componentOf(client: ServerClient, machineId: string, name: string) {
  const found = (await client.component.list.query()).find((c) => c.device.machine.id === machineId && c.name === name);
  if (!found) throw new Error(`no component ${name} on ${machineId}`);
  return found;
}

/** Signs the operator in from the sign-in page against the development server. */
export async function signIn(session: Session): Promise<void> {
  await session.waitForUrl((url) => url === `${pageOrigin}/login`);
  await session.type("#signin-email", DEFAULT_OPERATOR_EMAIL);
  await session.type("#signin-password", DEFAULT_DEMO_PASSWORD);
  await session.click("button[aria-expanded]");
  await session.type("input[aria-label=Server]", "\uE003".repeat(60) + serverUrl);
  await session.click("button[type=submit]");
  await session.waitForUrl((url) => url === `${pageOrigin}/dashboard`);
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

/** Chooses a value in a select of the open dialog, as a user's pick does. */
export async function choose(session: Session, index: number, value: string): Promise<void> {
  const ok = await session.execute<boolean>(
    `const select = document.querySelectorAll("[role=dialog] select")[arguments[0]];
     if (!select || ![...select.options].some((o) => o.value === arguments[1])) return false;
     const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
     setter.call(select, arguments[1]);
     select.dispatchEvent(new Event("change", { bubbles: true }));
     return true;`,
    [index, value],
  );
  if (!ok) throw new Error(`the dialog's select ${index} has no option ${value}`);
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
