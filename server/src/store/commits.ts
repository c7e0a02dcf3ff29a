import type { Db } from "../db.js";
import { badRequest, conflict, notFound, ServiceError } from "../errors.js";
import { analyseChange, type Side } from "../semantic-pool.js";
import type { CommitService } from "../service.js";
import {
  DRIFT_ACKNOWLEDGED_TAG,
  REASON_TAG_PREFIX,
  type AcknowledgeResult,
  type AuthUser,
  type BlobContent,
  type CommitDetail,
  type CommitKind,
  type CommitListItem,
  type CompareResult,
  type FileChange,
  type NewCommit,
  type SemanticDiff,
} from "../types.js";
import { requireMachine } from "./catalog.js";
import { requireActiveChangeRequestOf } from "./change-requests.js";
import { componentRow, deviceWithMachine, refuseAnotherUsersLock } from "./components.js";
import { addCommit, addTag, treeEntries } from "./objects.js";
import { byPathBytes, crOf, writeTransaction, type ChangeRequestRow, type CommitRow } from "./shared.js";
import { userRef } from "./users.js";

// One answer is one JavaScript string, of at most 2^29 - 24 characters; a file's content may take
// half of it, so that both sides of a comparison fit in the batch that asks for them.
const MAX_CONTENT_JSON_CHARS = 2 ** 28;

/**
 * How many characters the UTF-8 bytes take as a JSON string, at most (escapes included): each
 * byte below 0x20 becomes six or two, a quotation mark or backslash two; bytes beyond ASCII
 * take one or fewer.
 */
export function jsonTextLength(bytes: Uint8Array): number {
  let length = bytes.length + 2;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i]!;
    if (b < 0x20) length += b === 0x08 || b === 0x09 || b === 0x0a || b === 0x0c || b === 0x0d ? 1 : 5;
    else if (b === 0x22 || b === 0x5c) length += 1;
  }
  return length;
}

const decoder = new TextDecoder("utf-8", { ignoreBOM: true });

/** A machine's history: its commits, drift acknowledgements, restores, comparisons and file contents. */
export class Commits implements CommitService {
  private readonly db: Db;
  private readonly maxContentJsonChars: number;

  constructor(db: Db, limits: { contentJsonChars?: number } = {}) {
    this.db = db;
    this.maxContentJsonChars = limits.contentJsonChars ?? MAX_CONTENT_JSON_CHARS;
  }

  listCommits(machineId: string, limit: number, kind: CommitKind | undefined): { items: CommitListItem[] } {
    requireMachine(this.db, machineId);
    const rows = this.db
      .prepare<[string, string | null, string | null, number], CommitRow & { component_name: string }>(
        `SELECT c.*, co.name AS component_name
           FROM commits c
           JOIN components co ON co.id = c.component_id
           JOIN devices d ON d.id = co.device_id
          WHERE d.machine_id = ? AND (? IS NULL OR c.kind = ?)
          ORDER BY c.committed_at DESC, c.rowid DESC
          LIMIT ?`,
      )
      .all(machineId, kind ?? null, kind ?? null, limit);
    return {
      items: rows.map((r) => ({
        ...commitFieldsOf(r),
        component: { id: r.component_id, name: r.component_name },
        author: userRef(this.db, r.author_id),
        reviewer: userRef(this.db, r.reviewer_id),
      })),
    };
  }

  getCommit(id: string): CommitDetail {
    const db = this.db;
    const c = commitRow(db, id);
    const component = componentRow(db, c.component_id);
    const parent = c.parent_id ? commitRow(db, c.parent_id) : null;
    const tags = db
      .prepare<[string], { name: string; created_at: number }>("SELECT name, created_at FROM commit_tags WHERE commit_id = ? ORDER BY rowid")
      .all(id);
    const crs = db
      .prepare<[string], ChangeRequestRow>(
        "SELECT cr.* FROM cr_commits cc JOIN change_requests cr ON cr.id = cc.cr_id WHERE cc.commit_id = ? ORDER BY cc.rowid",
      )
      .all(id);
    const signatures = db
      .prepare<[string], { role_code: string; user_id: string | null; signed_at: number }>(
        "SELECT role_code, user_id, signed_at FROM signatures WHERE commit_id = ? ORDER BY signed_at, rowid",
      )
      .all(id);
    const files = db
      .prepare<[string], { path: string; sha: string; size: number }>(
        "SELECT e.path, e.blob_sha AS sha, b.size FROM tree_entries e JOIN blobs b ON b.sha = e.blob_sha WHERE e.tree_sha = ?",
      )
      .all(c.tree_sha)
      .sort((a, b) => byPathBytes(a.path, b.path));
    return {
      ...commitFieldsOf(c),
      component: { id: component.id, name: component.name, kind: component.kind, device: deviceWithMachine(db, component.device_id) },
      author: userRef(db, c.author_id),
      reviewer: userRef(db, c.reviewer_id),
      parentCommit: parent ? { id: parent.id, versionNo: BigInt(parent.version_no), treeSha: parent.tree_sha } : null,
      tags: tags.map((t) => ({ name: t.name, createdAt: new Date(t.created_at) })),
      crCommits: crs.map((r) => ({ changeRequest: crOf(r) })),
      signatures: signatures.map((s) => ({ roleCode: s.role_code, signedAt: new Date(s.signed_at), user: userRef(db, s.user_id) })),
      files,
    };
  }

  acknowledgeDrift(user: AuthUser, commitId: string, reason: string): AcknowledgeResult {
    return writeTransaction(this.db, (): AcknowledgeResult => {
      const db = this.db;
      const c = commitRow(db, commitId);
      if (c.kind !== "auto_backup_drift") throw badRequest(`Commit v${c.version_no} is not a drift commit`);
      const acknowledged = db.prepare("SELECT 1 FROM commit_tags WHERE commit_id = ? AND name = ?").get(commitId, DRIFT_ACKNOWLEDGED_TAG);
      if (acknowledged) throw conflict(`Drift of v${c.version_no} is already acknowledged`);
      addAcknowledgement(db, commitId, user.id, reason, Date.now());
      const tags = db.prepare<[string], { name: string }>("SELECT name FROM commit_tags WHERE commit_id = ? ORDER BY rowid").all(commitId);
      return { commitId, tags: tags.map((t) => t.name) };
    });
  }

  restore(user: AuthUser, commitId: string, crId: string): NewCommit {
    return writeTransaction(this.db, (): NewCommit => {
      const db = this.db;
      const target = commitRow(db, commitId);
      const component = componentRow(db, target.component_id);
      refuseAnotherUsersLock(db, component, user);
      requireActiveChangeRequestOf(db, crId, component.machine_id);
      return addCommit(db, {
        componentId: component.id,
        kind: "restore",
        message: `Restore v${target.version_no}`,
        treeSha: target.tree_sha,
        authorId: user.id,
        crIds: [crId],
      });
    });
  }

  compare(fromId: string, toId: string): CompareResult {
    const from = commitRow(this.db, fromId);
    const to = commitRow(this.db, toId);
    const before = treeEntries(this.db, from.tree_sha);
    const after = treeEntries(this.db, to.tree_sha);
    const paths = [...new Set([...before.keys(), ...after.keys()])].sort(byPathBytes);
    const files: FileChange[] = [];
    for (const path of paths) {
      const oldSha = before.get(path) ?? null;
      const newSha = after.get(path) ?? null;
      if (oldSha === newSha) continue;
      files.push({ path, status: oldSha === null ? "added" : newSha === null ? "removed" : "modified", oldSha, newSha });
    }
    const count = (s: FileChange["status"]) => files.filter((f) => f.status === s).length;
    return {
      fromTreeSha: from.tree_sha,
      toTreeSha: to.tree_sha,
      files,
      stats: { added: count("added"), modified: count("modified"), removed: count("removed") },
    };
  }

  getBlobContent(sha: string): BlobContent {
    const row = this.db.prepare<[string], { size: number; content: Buffer }>("SELECT size, content FROM blobs WHERE sha = ?").get(sha);
    if (!row) throw notFound("File content", sha);
    const length = jsonTextLength(row.content);
    if (length > this.maxContentJsonChars) {
      throw new ServiceError(
        "PAYLOAD_TOO_LARGE",
        `File content ${sha.slice(0, 8)} cannot be returned whole: written as JSON text it takes ${length} characters, more than the ${this.maxContentJsonChars} one answer may carry`,
      );
    }
    return { sha, size: row.size, content: decoder.decode(row.content) };
  }

  async getSemanticDiff(oldSha: string | undefined, newSha: string | undefined, path: string): Promise<SemanticDiff> {
    // The worker reads a file database itself; only one in memory is read here.
    const side = (sha: string | undefined): Side => {
      if (sha === undefined) return null;
      if (this.db.memory) {
        const row = this.db.prepare<[string], { content: Buffer }>("SELECT content FROM blobs WHERE sha = ?").get(sha);
        if (!row) throw notFound("File content", sha);
        return { bytes: row.content };
      }
      if (!this.db.prepare("SELECT 1 FROM blobs WHERE sha = ?").get(sha)) throw notFound("File content", sha);
      return { database: this.db.name, sha };
    };
    return { path, changes: await analyseChange({ path, before: side(oldSha), after: side(newSha) }) };
  }
}

/** The fields every commit record opens with, in the order the wire has them. */
const commitFieldsOf = (r: CommitRow) => ({
  id: r.id,
  versionNo: BigInt(r.version_no),
  message: r.message,
  kind: r.kind,
  committedAt: new Date(r.committed_at),
  treeSha: r.tree_sha,
});

function commitRow(db: Db, id: string): CommitRow {
  const row = db.prepare<[string], CommitRow>("SELECT * FROM commits WHERE id = ?").get(id);
  if (!row) throw notFound("Commit", id);
  return row;
}

/** The two tags the client reads, and who acknowledged when, kept beside them. */
export function addAcknowledgement(db: Db, commitId: string, userId: string | null, reason: string, at: number): void {
  addTag(db, commitId, DRIFT_ACKNOWLEDGED_TAG, at);
  addTag(db, commitId, `${REASON_TAG_PREFIX}${reason}`, at);
  db
    .prepare("INSERT INTO drift_acknowledgements (commit_id, user_id, reason, acknowledged_at) VALUES (?, ?, ?, ?)")
    .run(commitId, userId, reason, at);
}

export function addSignature(db: Db, commitId: string, roleCode: string, userId: string | null, signedAt: number): void {
  db.prepare("INSERT INTO signatures (commit_id, role_code, user_id, signed_at) VALUES (?, ?, ?, ?)").run(commitId, roleCode, userId, signedAt);
}
