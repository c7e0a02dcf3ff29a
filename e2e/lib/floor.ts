// Shared steps of the floor and import flows: waiting for what the page shows, clicking buttons
// by their text, and driving native choosers with xdotool.
import { execFileSync } from "node:child_process";
import type { Session } from "./webdriver";

export const devServer = "http://localhost:3000";

/** Waits until the page's text (or that of `selector`) satisfies `test`; answers that text. */
export async function waitForText(
  session: Session,
  test: (text: string) => boolean,
  selector = "main",
  timeoutMs = 15_000,
): Promise<string> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const text = await session
      .execute<string>("const e = document.querySelector(arguments[0]); return e ? e.innerText : ''", [selector])
      .catch(() => "");
    if (test(text)) return text;
    if (Date.now() > deadline) throw new Error(`timed out waiting for the text of ${selector}; last:\n${text}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Clicks the first button whose text is exactly `label`. */
export async function clickButton(session: Session, label: string): Promise<void> {
  const found = await session.execute<boolean>(
    `const b = [...document.querySelectorAll("button")].find((e) => e.innerText.trim() === arguments[0]);
     if (b) b.click();
     return Boolean(b);`,
    [label],
  );
  if (!found) throw new Error(`no button ${label}`);
}

/** Focuses the native window titled `title` (waiting for it) and sends it the xdotool commands. */
export function xdotoolOn(title: string, ...commands: string[]): void {
  execFileSync("xdotool", ["search", "--sync", "--name", title, "windowfocus", "--sync", ...commands], { timeout: 20_000 });
}

/** Types a folder into the focused chooser's location field and confirms it. */
export function chooseInNativeDialog(title: string, folder: string): void {
  xdotoolOn(title, "key", "ctrl+l", "type", "--delay", "20", folder + "/");
  execFileSync("xdotool", ["key", "Return"], { timeout: 20_000 });
}
