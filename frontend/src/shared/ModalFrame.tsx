import { useEffect, useEffectEvent, useId, useRef, type ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { DialogCloseButton } from "./DialogCloseButton";

export interface ModalFrameProps {
  title: ReactNode;
  /** The × at the top right. */
  onClose(): void;
  /** Escape while the focus is inside the dialog; no key of its own when absent. */
  onEscape?(): void;
  /** A click on the backdrop; clicks there do nothing when absent. */
  onBackdropClick?(): void;
  /** The backdrop's colour, such as "bg-black/50". */
  backdropClassName: string;
  /** Width, rounding and padding of the panel. */
  panelClassName: string;
  children: ReactNode;
}

const tabbableSelector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

function tabbablesIn(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(tabbableSelector)).filter((el) => el.closest("[hidden],[inert]") === null);
}

/**
 * Makes everything of the document but `keep` and its ancestors inert, and answers how to undo it:
 * only what this call made inert is given back.
 */
function makeRestInert(keep: HTMLElement): () => void {
  const madeInert: Element[] = [];
  for (let node: HTMLElement | null = keep; node && node !== document.body; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement?.children ?? [])) {
      if (sibling === node || sibling.hasAttribute("inert")) continue;
      sibling.setAttribute("inert", "");
      madeInert.push(sibling);
    }
  }
  return () => madeInert.forEach((el) => el.removeAttribute("inert"));
}

/**
 * The one frame of the app's modal dialogs: a backdrop over the whole window with the panel in its
 * centre. While it is shown the focus stays inside the panel (it moves there on opening, and Tab
 * and Shift+Tab go round inside), the rest of the window is inert, and on closing the focus goes
 * back to where it was before.
 */
export function ModalFrame({ title, onClose, onEscape, onBackdropClick, backdropClassName, panelClassName, children }: ModalFrameProps) {
  const titleId = useId();
  const panelRef = useRef<HTMLDivElement>(null);
  const escape = useEffectEvent(() => onEscape?.());

  useEffect(() => {
    const panel = panelRef.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const restore = makeRestInert(panel.parentElement!);
    panel.focus();

    function onKeyDown(event: KeyboardEvent) {
      const inside = event.target instanceof Node && panel.contains(event.target);
      if (event.key === "Escape") {
        if (inside) escape();
        return;
      }
      if (event.key !== "Tab") return;
      const tabbables = tabbablesIn(panel);
      if (tabbables.length === 0) {
        event.preventDefault();
        panel.focus();
        return;
      }
      const first = tabbables[0];
      const last = tabbables[tabbables.length - 1];
      const active = document.activeElement;
      // From the panel itself, from outside it (a focused control that went away) or at either end.
      if (event.shiftKey && (active === first || active === panel || !panel.contains(active))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || active === panel || !panel.contains(active))) {
        event.preventDefault();
        first.focus();
      }
    }
    // Where inert is not honoured, focus that lands outside is brought back.
    function onFocusIn(event: FocusEvent) {
      if (event.target instanceof Node && !panel.contains(event.target)) panel.focus();
    }
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("focusin", onFocusIn);
      restore();
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4">
      <div className={`absolute inset-0 ${backdropClassName}`} data-testid="modal-backdrop" onClick={onBackdropClick} />
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className={`relative flex w-full flex-col border border-border bg-card text-card-foreground shadow-lg outline-none ${panelClassName}`}
      >
        <div className="flex items-center justify-between gap-2">
          <h2 id={titleId} className="text-lg font-semibold">
            {title}
          </h2>
          <DialogCloseButton onClick={onClose} />
        </div>
        {children}
      </div>
    </div>
  );
}

export interface ModalFooterProps {
  /** The last attempt's failure, shown above the buttons. */
  error: string | undefined;
  onCancel(): void;
  submitIcon: LucideIcon;
  submitLabel: string;
  submitDisabled: boolean;
  onSubmit(): void;
}

/** The foot of a form dialog: the last failure, then "Cancel" and the dialog's own action at the right. */
export function ModalFooter({ error, onCancel, submitIcon: Icon, submitLabel, submitDisabled, onSubmit }: ModalFooterProps) {
  return (
    <>
      {error !== undefined && (
        <p role="alert" className="rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          className="rounded-md border border-border bg-muted px-4 py-2 text-sm font-medium transition-colors hover:bg-accent"
          onClick={onCancel}
        >
          Cancel
        </button>
        <button
          type="button"
          disabled={submitDisabled}
          className="inline-flex items-center gap-2 rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground transition-colors hover:bg-primary/90 disabled:opacity-50"
          onClick={onSubmit}
        >
          <Icon className="h-4 w-4" aria-hidden="true" />
          {submitLabel}
        </button>
      </div>
    </>
  );
}
