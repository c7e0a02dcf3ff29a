import { X } from "lucide-react";

/** The × at the top right of every dialog of the app. */
export function DialogCloseButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label="Close"
      className="rounded-md p-1 text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground"
      onClick={onClick}
    >
      <X className="h-4 w-4" aria-hidden="true" />
    </button>
  );
}
