import type { Db } from "../db.js";
import type { ChangeRequest, CommitKind, Device } from "../types.js";

// Rows that more than one part of the store reads, and what the parts share to write.

export interface DeviceRow {
  id: string;
  machine_id: string;
  kind: string;
  name: string;
  vendor: string | null;
  model: string | null;
  ip_address: string | null;
}

export interface CommitRow {
  id: string;
  component_id: string;
  version_no: number;
  kind: CommitKind;
  message: string;
  tree_sha: string;
  parent_id: string | null;
  author_id: string | null;
  reviewer_id: string | null;
  committed_at: number;
}

export interface ChangeRequestRow {
  id: string;
  machine_id: string;
  external_id: string | null;
  title: string;
  status: string;
  created_at: number;
}

export const deviceOf = (r: DeviceRow): Device => ({
  id: r.id,
  kind: r.kind,
  name: r.name,
  vendor: r.vendor,
  model: r.model,
  ipAddress: r.ip_address,
});

export const crOf = (r: ChangeRequestRow): ChangeRequest => ({
  id: r.id,
  externalId: r.external_id,
  title: r.title,
  status: r.status,
  machineId: r.machine_id,
  createdAt: new Date(r.created_at),
});

/** Runs `work` in one transaction that takes the write lock at its start. */
export function writeTransaction<T>(db: Db, work: () => T): T {
  return db.transaction(work).immediate();
}

/** File paths in the order of their UTF-8 bytes, as tree hashes and file lists sort them. */
export const byPathBytes = (a: string, b: string) => Buffer.compare(Buffer.from(a), Buffer.from(b));
