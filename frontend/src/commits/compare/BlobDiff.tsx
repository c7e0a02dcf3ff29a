import { useMemo } from "react";
import { rpcApi } from "../../auth/rpcApi";
import { relayoutJson } from "./jsonLayout";
import { LineDiffView, LoadingBox } from "./LineDiffView";
import type { FileChange } from "./records";

/** A side's text: JSON in one layout, so that a change of layout alone shows no difference. */
export function comparableText(content: string | undefined): string {
  if (!content) return "";
  return relayoutJson(content) ?? content;
}

function useBlobText(sha: string | null | undefined) {
  const blob = rpcApi.commit.getBlobContent.useQuery({ sha: sha ?? "" }, { enabled: sha != null });
  const content = sha != null ? blob.data?.content : undefined;
  return { loading: blob.isLoading, text: useMemo(() => comparableText(content), [content]) };
}

/** The line diff of a file's two stored versions; a side that cannot be fetched counts as empty. */
export function BlobDiff({ oldSha, newSha, path }: Pick<FileChange, "oldSha" | "newSha" | "path">) {
  const before = useBlobText(oldSha);
  const after = useBlobText(newSha);
  if (before.loading || after.loading) return <LoadingBox />;
  return <LineDiffView original={before.text} modified={after.text} fileName={path} />;
}
