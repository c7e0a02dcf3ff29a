import { Info, TriangleAlert } from "lucide-react";
import { rpcApi } from "../../auth/rpcApi";
import { LoadingBox } from "./LineDiffView";
import { hashesOf, type FileChange, type SemanticChange } from "./records";

// The server analyses a large file for longer than it takes to send its contents: asked once the
// contents of `BlobDiff` have come (or failed), the analysis travels in a batch of its own and the
// line diff does not wait for it.
function useContentsSettled(oldSha: string | undefined, newSha: string | undefined): boolean {
  const before = rpcApi.commit.getBlobContent.useQuery({ sha: oldSha ?? "" }, { enabled: false });
  const after = rpcApi.commit.getBlobContent.useQuery({ sha: newSha ?? "" }, { enabled: false });
  return (oldSha === undefined || !before.isPending) && (newSha === undefined || !after.isPending);
}

/** The server's findings for one changed file; nothing when it has none or cannot say. */
export function SemanticAnalysisPanel({ oldSha, newSha, path }: Pick<FileChange, "oldSha" | "newSha" | "path">) {
  const hashes = hashesOf({ oldSha, newSha });
  const asked = hashes.oldSha !== undefined || hashes.newSha !== undefined;
  const contentsIn = useContentsSettled(hashes.oldSha, hashes.newSha);
  const analysis = rpcApi.commit.getSemanticDiff.useQuery({ ...hashes, path }, { enabled: asked && contentsIn });
  if (asked && analysis.isPending) return <LoadingBox />;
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
            className={`flex items-start gap-2 ${change.dangerous ? "text-amber-700 dark:text-amber-300" : "text-muted-foreground"}`}
          >
            <span className="mt-2 h-1.5 w-1.5 shrink-0 rounded-full bg-current" aria-hidden="true" />
            <span>{change.description}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
