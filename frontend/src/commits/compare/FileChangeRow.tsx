import { useState } from "react";
import { ChevronDown, ChevronRight, FilePen, Minus, Plus } from "lucide-react";
import { BlobDiff } from "./BlobDiff";
import type { FileChange } from "./records";
import { SemanticAnalysisPanel } from "./SemanticAnalysisPanel";

function StatusIcon({ status }: { status: string }) {
  if (status === "added") return <Plus className="h-4 w-4 shrink-0 text-emerald-400" aria-hidden="true" />;
  if (status === "removed") return <Minus className="h-4 w-4 shrink-0 text-red-400" aria-hidden="true" />;
  return <FilePen className="h-4 w-4 shrink-0 text-blue-400" aria-hidden="true" />;
}

/** One changed file; its analysis and diff are asked for only while it is expanded. */
export function FileChangeRow({ change }: { change: FileChange }) {
  const [expanded, setExpanded] = useState(false);
  const Chevron = expanded ? ChevronDown : ChevronRight;
  return (
    <div className="overflow-hidden rounded-lg border border-border bg-card">
      <button
        type="button"
        aria-expanded={expanded}
        onClick={() => setExpanded((open) => !open)}
        className="flex w-full items-center gap-2 px-4 py-3 text-left transition-colors hover:bg-muted/30"
      >
        <Chevron className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden="true" />
        <StatusIcon status={change.status} />
        <span className="min-w-0 flex-1 truncate font-mono text-sm">{change.path}</span>
        <span className="shrink-0 rounded bg-muted px-2 py-0.5 text-xs text-muted-foreground">{change.status}</span>
      </button>
      {expanded && (
        <div className="flex flex-col gap-3 border-t border-border p-4">
          <SemanticAnalysisPanel oldSha={change.oldSha} newSha={change.newSha} path={change.path} />
          <BlobDiff oldSha={change.oldSha} newSha={change.newSha} path={change.path} />
        </div>
      )}
    </div>
  );
}
