import { randomUUID } from "node:crypto";
import type { Db } from "../db.js";
import { badRequest, notFound } from "../errors.js";
import type { ChangeRequestService } from "../service.js";
import type { ChangeRequest } from "../types.js";
import { requireMachine } from "./catalog.js";
import { crOf, type ChangeRequestRow } from "./shared.js";

const INACTIVE_CR_STATUSES = ["closed", "rejected"];

/** A machine's change requests, under which its components are changed. */
export class ChangeRequests implements ChangeRequestService {
  private readonly db: Db;

  constructor(db: Db) {
    this.db = db;
  }

  listChangeRequests(machineId: string, activeOnly: boolean): ChangeRequest[] {
    requireMachine(this.db, machineId);
    const rows = this.db
      .prepare<[string], ChangeRequestRow>("SELECT * FROM change_requests WHERE machine_id = ? ORDER BY created_at DESC, rowid DESC")
      .all(machineId);
    return rows.filter((r) => !activeOnly || !INACTIVE_CR_STATUSES.includes(r.status)).map(crOf);
  }
}

/** Work under a change request needs one of the machine's that is still open. */
export function requireActiveChangeRequestOf(db: Db, crId: string, machineId: string): void {
  const cr = db.prepare<[string], ChangeRequestRow>("SELECT * FROM change_requests WHERE id = ?").get(crId);
  if (!cr) throw notFound("Change request", crId);
  // As the page labels a change request.
  const label = cr.external_id ?? cr.id.slice(0, 8);
  if (cr.machine_id !== machineId) throw badRequest(`Change request ${label} belongs to another machine`);
  if (INACTIVE_CR_STATUSES.includes(cr.status)) throw badRequest(`Change request ${label} is ${cr.status}; choose an open one`);
}

export function addChangeRequest(
  db: Db,
  machineId: string,
  cr: { externalId: string | null; title: string; status: string; createdAt?: number },
): string {
  const id = randomUUID();
  db
    .prepare("INSERT INTO change_requests (id, machine_id, external_id, title, status, created_at) VALUES (?, ?, ?, ?, ?, ?)")
    .run(id, machineId, cr.externalId, cr.title, cr.status, cr.createdAt ?? Date.now());
  return id;
}
