import { Info, TriangleAlert } from "lucide-react";
import { rpcApi } from "../../auth/rpcApi";
import { LoadingBox } from "./LineDiffView";
import { hashesOf, type FileChange, type SemanticChange } from "./records";

/** The server's findings for one changed file; nothing when it has none or cannot say. */
export function SemanticAnalysisPanel({ oldSha, newSha, path }: Pick<FileChange, "oldSha" | "newSha" | "path">) {
  const hashes = hashesOf({ oldSha, newSha });
  const analysis = rpcApi.commit.getSemanticDiff.useQuery(
    { ...hashes, path },
    { enabled: hashes.oldSha !== undefined || hashes.newSha !== undefined },
  );
  if (analysis.isLoading) return <LoadingBox />;
  const changes: SemanticChange[] = analysis.data?.changes ?? [];
  if (changes.length === 0) return null;
  const dangerous = changes.some((change) => change.dangerous);
  return (
    <section
      aria-label="Semantic Analysis"
      data-dangerous={dangerous}
      className={`rounded-md border p-3 ${dangerous ? "border-amber-500/50 bg-amber-500/10" : "border-border bg-muted/20"}`}
    >
      <h3 className="flex items-center gap-2 text-sm font-medium text-card-foreground">
        {dangerous ? (
          <TriangleAlert className="h-4 w-4 text-amber-400" aria-hidden="true" />
        ) : (
          <Info className="h-4 w-4 text-blue-400" aria-hidden="true" />
        )}
        Semantic Analysis
      </h3>
      <ul className="mt-2 flex flex-col gap-1 text-sm">
        {changes.map((change, i) => (
          <li
            key={i}
            data-dangerous={change.dangerous}
            className={`flex items-start gap-2 ${change.dangerous ? "text-amber-300" : "text-muted-foreground"}`}
          >
            <span className="mt-2 h-1.5 w-1.5 shrink-0 rounded-full bg-current" aria-hidden="true" />
            <span>{change.description}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
