// The records of a comparison, as this page reads them; the server may leave fields out.

export interface FileChange {
  path: string;
  /** "added", "removed", or any other text for a modified file. */
  status: string;
  oldSha?: string | null;
  newSha?: string | null;
}

export interface CompareResult {
  fromTreeSha?: string | null;
  toTreeSha?: string | null;
  files?: FileChange[] | null;
  stats?: { added: number; modified: number; removed: number } | null;
}

export interface SemanticChange {
  description: string;
  dangerous: boolean;
}

/** The file's hashes as the server's inputs take them: a missing one travels as undefined. */
export function hashesOf(change: Pick<FileChange, "oldSha" | "newSha">) {
  return { oldSha: change.oldSha ?? undefined, newSha: change.newSha ?? undefined };
}
