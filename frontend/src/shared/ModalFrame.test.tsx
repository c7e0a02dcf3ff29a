import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ModalFrame } from "./ModalFrame";

afterEach(cleanup);

/** A page with a link beside the opener, and a dialog with a disabled and a hidden control. */
function Page({ onEscape }: { onEscape?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <nav>
        <a href="/elsewhere">Elsewhere</a>
      </nav>
      <main>
        <button type="button" onClick={() => setOpen(true)}>
          Open
        </button>
        {open && (
          <ModalFrame title="Frame" onClose={() => setOpen(false)} onEscape={onEscape} backdropClassName="bg-black/50" panelClassName="p-6">
            <input aria-label="First field" />
            <input aria-label="Hidden field" hidden />
            <button type="button" disabled>
              Disabled
            </button>
            <button type="button">Last</button>
          </ModalFrame>
        )}
      </main>
    </>
  );
}

function openFrame(onEscape?: () => void) {
  render(<Page onEscape={onEscape} />);
  const opener = screen.getByRole("button", { name: "Open" });
  opener.focus();
  fireEvent.click(opener);
  return { opener, dialog: screen.getByRole("dialog", { name: "Frame" }) };
}

const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", shiftKey });

describe("modal frame", () => {
  it("takes the focus, makes the rest inert and gives both back on closing", () => {
    const { opener, dialog } = openFrame();
    expect(document.activeElement).toBe(dialog);
    expect(screen.getByRole("link", { name: "Elsewhere" }).closest("[inert]")).not.toBeNull();
    expect(opener.hasAttribute("inert")).toBe(true);
    expect(dialog.closest("[inert]")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(document.querySelector("[inert]")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    ["Tab from the panel", () => screen.getByRole("dialog"), false, "Close"],
    ["Shift+Tab from the panel", () => screen.getByRole("dialog"), true, "Last"],
    ["Tab from the last control", () => screen.getByRole("button", { name: "Last" }), false, "Close"],
    ["Shift+Tab from the first control", () => screen.getByRole("button", { name: "Close" }), true, "Last"],
    ["Tab from outside the panel", () => document.body, false, "Close"],
  ])("goes round inside: %s", (_, from, shiftKey, to) => {
    openFrame();
    const start = from();
    if (start === document.body) (document.activeElement as HTMLElement).blur();
    else start.focus();
    tab(shiftKey);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: to }));
  });

  it("leaves Tab between inner controls to the web view", () => {
    openFrame();
    screen.getByLabelText("First field").focus();
    const event = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });

  it("hands Escape to the dialog only while the focus is inside it", () => {
    const onEscape = vi.fn();
    openFrame(onEscape);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onEscape).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByLabelText("First field"), { key: "Escape" });
    expect(onEscape).toHaveBeenCalledTimes(1);
  });
});
