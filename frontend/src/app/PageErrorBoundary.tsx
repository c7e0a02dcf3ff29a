import { Component, type ReactNode } from "react";

interface Props {
  /** A new value clears a caught fault, so the next page is drawn afresh. */
  resetKey: string;
  children: ReactNode;
}

interface State {
  error: unknown;
  /** The `resetKey` of the place where the fault was caught. */
  caughtAt?: string;
}

/** Catches a page's render fault and shows its message in place of the page, inside the frame. */
export class PageErrorBoundary extends Component<Props, State> {
  state: State = { error: undefined };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error("Unknown error") };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    // A fault belongs to the place where it was caught: moving on clears it.
    if (state.error === undefined) return { caughtAt: props.resetKey };
    return state.caughtAt === props.resetKey ? null : { error: undefined, caughtAt: props.resetKey };
  }

  render() {
    const { error } = this.state;
    if (error === undefined) return this.props.children;
    return (
      <div role="alert" className="rounded-lg border border-destructive/30 bg-destructive/10 p-4 text-sm">
        <p className="font-medium text-destructive">This page could not be shown.</p>
        <p className="mt-1 break-words font-mono text-xs text-muted-foreground">
          {error instanceof Error ? error.message : String(error)}
        </p>
      </div>
    );
  }
}
