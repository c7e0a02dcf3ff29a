import { useEffect } from "react";
import { rpcApi } from "../../auth/rpcApi";
import { LineDiffView, LoadingBox } from "./LineDiffView";
import { prepareWorker } from "./offThread";
import type { FileChange } from "./records";

function useSideText(sha: string | null | undefined) {
  const blob = rpcApi.commit.getBlobContent.useQuery({ sha: sha ?? "" }, { enabled: sha != null });
  // No hash, a failed fetch or an empty file: the empty text.
  return { loading: blob.isLoading, text: (sha != null ? blob.data?.content : undefined) ?? "" };
}

/** The line diff of a file's two stored versions; a side that cannot be fetched counts as empty. */
export function BlobDiff({ oldSha, newSha, path }: Pick<FileChange, "oldSha" | "newSha" | "path">) {
  const before = useSideText(oldSha);
  const after = useSideText(newSha);
  // A large file's diff goes to the worker, which takes a while to start on a fresh page.
  useEffect(prepareWorker, []);
  if (before.loading || after.loading) return <LoadingBox />;
  return <LineDiffView original={before.text} modified={after.text} fileName={path} relayoutJson />;
}
