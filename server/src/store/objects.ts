import { createHash, randomUUID } from "node:crypto";
import type { Db } from "../db.js";
import type { CheckInFile, CommitKind, NewCommit } from "../types.js";
import { byPathBytes, type CommitRow } from "./shared.js";

// What every new version is made of: content-addressed blobs and trees, and the commit that
// goes on top of a component's head. Check-in, restore, the import and the demo all write here.

const sha256 = (data: Buffer | string) => createHash("sha256").update(data).digest("hex");

export interface TreeEntry {
  path: string;
  blobSha: string;
}

/** The tree hash: SHA-256 over "path NUL blob-sha LF" for every entry, sorted by path. */
export function treeShaOf(entries: readonly TreeEntry[]): string {
  const sorted = [...entries].sort((a, b) => byPathBytes(a.path, b.path));
  return sha256(sorted.map((e) => `${e.path}\0${e.blobSha}\n`).join(""));
}

export interface CommitSpec {
  componentId: string;
  kind: CommitKind;
  message: string;
  treeSha: string;
  authorId: string | null;
  reviewerId?: string | null;
  committedAt?: number;
  crIds?: string[];
  tags?: string[];
}

export function putBlob(db: Db, content: Buffer): string {
  const sha = sha256(content);
  db.prepare("INSERT OR IGNORE INTO blobs (sha, size, content) VALUES (?, ?, ?)").run(sha, content.length, content);
  return sha;
}

export function putTree(db: Db, entries: readonly TreeEntry[]): string {
  const sha = treeShaOf(entries);
  if (db.prepare("INSERT OR IGNORE INTO trees (sha) VALUES (?)").run(sha).changes > 0) {
    const insert = db.prepare("INSERT INTO tree_entries (tree_sha, path, blob_sha) VALUES (?, ?, ?)");
    for (const e of entries) insert.run(sha, e.path, e.blobSha);
  }
  return sha;
}

/** Stores text files as blobs and their tree; answers the tree hash. */
export function putFiles(db: Db, files: readonly CheckInFile[]): string {
  return putTree(db, files.map((f) => ({ path: f.path, blobSha: putBlob(db, Buffer.from(f.content, "utf8")) })));
}

export function treeEntries(db: Db, treeSha: string): Map<string, string> {
  const rows = db
    .prepare<[string], { path: string; blob_sha: string }>("SELECT path, blob_sha FROM tree_entries WHERE tree_sha = ?")
    .all(treeSha);
  return new Map(rows.map((r) => [r.path, r.blob_sha]));
}

export function headOf(db: Db, componentId: string): CommitRow | undefined {
  return db
    .prepare<[string], CommitRow>("SELECT * FROM commits WHERE component_id = ? ORDER BY version_no DESC LIMIT 1")
    .get(componentId);
}

/** Records a commit on top of the component's head; the caller runs it inside a transaction. */
export function addCommit(db: Db, spec: CommitSpec): NewCommit {
  const head = headOf(db, spec.componentId);
  const id = randomUUID();
  const versionNo = (head?.version_no ?? 0) + 1;
  const committedAt = spec.committedAt ?? Date.now();
  db
    .prepare(
      `INSERT INTO commits (id, component_id, version_no, kind, message, tree_sha, parent_id, author_id, reviewer_id, committed_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    )
    .run(id, spec.componentId, versionNo, spec.kind, spec.message, spec.treeSha, head?.id ?? null, spec.authorId, spec.reviewerId ?? null, committedAt);
  for (const crId of spec.crIds ?? []) db.prepare("INSERT INTO cr_commits (commit_id, cr_id) VALUES (?, ?)").run(id, crId);
  for (const tag of spec.tags ?? []) addTag(db, id, tag, committedAt);
  return { commitId: id, versionNo: BigInt(versionNo) };
}

export function addTag(db: Db, commitId: string, name: string, at: number): void {
  db.prepare("INSERT OR IGNORE INTO commit_tags (commit_id, name, created_at) VALUES (?, ?, ?)").run(commitId, name, at);
}
