import type { ReactNode } from "react";
import { ChevronDown } from "lucide-react";

export const fieldClass =
  "w-full rounded-md border border-input bg-background px-3 py-2 text-sm text-foreground focus:border-primary focus:outline-none focus:ring-2 focus:ring-ring";

/**
 * The dialogs' choice list, drawn by the page in the theme's colours with its own arrow. The opened
 * list of choices is the web view's own: it follows the theme, or is always dark with `darkChoices`.
 */
export function Select({
  id,
  value,
  onChange,
  darkChoices = false,
  children,
}: {
  id: string;
  value: string;
  onChange(value: string): void;
  darkChoices?: boolean;
  children: ReactNode;
}) {
  // The web view draws the opened list in the page's colour scheme only when told it.
  const scheme = darkChoices ? "[color-scheme:dark]" : "dark:[color-scheme:dark]";
  return (
    <div className="relative">
      <select id={id} className={`${fieldClass} appearance-none pr-9 ${scheme}`} value={value} onChange={(e) => onChange(e.target.value)}>
        {children}
      </select>
      <ChevronDown className="pointer-events-none absolute right-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" aria-hidden="true" />
    </div>
  );
}
