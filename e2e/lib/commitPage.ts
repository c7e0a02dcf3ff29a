// Reading and driving the commit page and the history panel in the real window by their texts.
import { waitForValue } from "./demo";
import type { Session } from "./webdriver";

/** Clicks the first button or link inside `scope` whose text is exactly `text`, waiting for it. */
export async function clickText(session: Session, text: string, scope = "main", timeoutMs = 10_000) {
  await waitForValue<boolean>(
    session,
    `const el = [...document.querySelectorAll(${JSON.stringify(`${scope} button, ${scope} a`)})]
       .find((e) => e.textContent.trim() === ${JSON.stringify(text)} && !e.disabled);
     if (!el) return null;
     el.click();
     return true;`,
    `a clickable "${text}"`,
    timeoutMs,
  );
}

/** Waits until the main area's text contains `text`. */
export async function waitForMainText(session: Session, text: string, timeoutMs = 10_000) {
  await waitForValue<boolean>(
    session,
    `return document.querySelector("main")?.textContent.includes(${JSON.stringify(text)}) ? true : null;`,
    `"${text}" in the page`,
    timeoutMs,
  );
}

/** The sidebar's machine entries with a drift tag, by name. */
export function sidebarDriftMachines(session: Session) {
  return session.execute<string[]>(
    `return [...document.querySelectorAll("aside a[href^='/machines/']")]
       .filter((a) => [...a.querySelectorAll("span")].some((s) => s.textContent === "drift"))
       .map((a) => a.textContent.replace(/drift$/, "").trim());`,
  );
}
