import { useEffect } from "react";
import { rpcApi } from "../../auth/rpcApi";
import { LineDiffView, LoadingBox } from "./LineDiffView";
import { prepareWorker } from "./offThread";
import type { FileChange } from "./records";

function useSideText(sha: string | null | undefined) {
  const blob = rpcApi.commit.getBlobContent.useQuery({ sha: sha ?? "" }, { enabled: sha != null });
  // No hash or an empty file: the empty text.
  return { loading: blob.isLoading, error: sha != null ? blob.error : null, text: (sha != null ? blob.data?.content : undefined) ?? "" };
}

/**
 * The line diff of a file's two stored versions. A side that cannot be fetched is not taken
 * for an empty file: the reason is shown instead of a diff that would be wrong.
 */
export function BlobDiff({ oldSha, newSha, path }: Pick<FileChange, "oldSha" | "newSha" | "path">) {
  const before = useSideText(oldSha);
  const after = useSideText(newSha);
  // A large file's diff goes to the worker, which takes a while to start on a fresh page.
  useEffect(prepareWorker, []);
  if (before.loading || after.loading) return <LoadingBox />;
  const failed = before.error ?? after.error;
  if (failed) {
    return (
      <p role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm text-destructive">
        The line diff cannot be shown: {failed.message}
      </p>
    );
  }
  return <LineDiffView original={before.text} modified={after.text} fileName={path} relayoutJson />;
}
