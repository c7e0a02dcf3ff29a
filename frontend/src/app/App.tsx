import { useEffect, useState } from "react";
import { isInShell } from "../native/invoke";

// Placeholder page until the routes arrive: shows whether the native bridge is present.
export function App() {
  const [shellLoaded, setShellLoaded] = useState(false);
  useEffect(() => {
    if (!isInShell()) return;
    void import("../native/shell").then(() => setShellLoaded(true));
  }, []);
  return (
    <main className="flex min-h-screen items-center justify-center bg-white text-slate-900">
      <div className="text-center">
        <h1 className="text-2xl font-semibold">quillBrace</h1>
        <p className="mt-2 text-sm text-slate-500" data-testid="shell-state">
          {isInShell() ? (shellLoaded ? "native bridge ready" : "native bridge") : "browser"}
        </p>
      </div>
    </main>
  );
}
