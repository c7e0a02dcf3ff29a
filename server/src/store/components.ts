import type { Db } from "../db.js";
import { badRequest, conflict, notFound } from "../errors.js";
import type { ComponentService } from "../service.js";
import type { AuthUser, CheckInFile, CheckoutResult, CommitKind, Component, DeviceWithMachine, NewCommit } from "../types.js";
import { componentOfDevice } from "./catalog.js";
import { requireActiveChangeRequestOf } from "./change-requests.js";
import { addCommit, headOf, putBlob, putFiles, putTree } from "./objects.js";
import { deviceOf, writeTransaction, type DeviceRow } from "./shared.js";
import { signInUserById, userRef } from "./users.js";

/** The components with their locks: check-out, check-in, and the commit an import makes. */
export class Components implements ComponentService {
  private readonly db: Db;

  constructor(db: Db) {
    this.db = db;
  }

  listComponents(): Component[] {
    const rows = this.db
      .prepare<
        [],
        {
          id: string; name: string; kind: string; lock_user_id: string | null; locked_at: number | null;
          device_id: string; machine_name: string; machine_code: string;
        }
      >(
        `SELECT co.id, co.name, co.kind, co.lock_user_id, co.locked_at, co.device_id,
                m.name AS machine_name, m.code AS machine_code
           FROM components co
           JOIN devices d ON d.id = co.device_id
           JOIN machines m ON m.id = d.machine_id
           JOIN cells ce ON ce.id = m.cell_id
           JOIN lines l ON l.id = ce.line_id
           JOIN plants p ON p.id = l.plant_id
          ORDER BY p.rowid, l.rowid, ce.rowid, m.rowid, d.rowid, co.rowid`,
      )
      .all();
    return rows.map((r) => {
      const head = headOf(this.db, r.id);
      return {
        id: r.id,
        name: r.name,
        kind: r.kind,
        device: deviceWithMachine(this.db, r.device_id),
        headCommit: head ? { id: head.id, versionNo: BigInt(head.version_no), committedAt: new Date(head.committed_at) } : null,
        lockUser: userRef(this.db, r.lock_user_id),
        lockedAt: r.locked_at === null ? null : new Date(r.locked_at),
      };
    });
  }

  checkout(user: AuthUser, componentId: string): CheckoutResult {
    return writeTransaction(this.db, (): CheckoutResult => {
      const component = componentRow(this.db, componentId);
      if (component.lock_user_id !== null && component.lock_user_id !== user.id) {
        const holder = userRef(this.db, component.lock_user_id);
        throw conflict(`${component.name} is already checked out by ${holder?.displayName ?? "another user"}`);
      }
      const lockedAt = Date.now();
      if (component.lock_user_id === null) setLock(this.db, componentId, user.id, lockedAt);
      const row = this.db.prepare<[string], { locked_at: number }>("SELECT locked_at FROM components WHERE id = ?").get(componentId)!;
      return { componentId, lockUser: { id: user.id, displayName: user.displayName }, lockedAt: new Date(row.locked_at) };
    });
  }

  checkin(
    user: AuthUser,
    input: { componentId: string; message: string; crId: string; reviewerId?: string | undefined; files?: CheckInFile[] | undefined },
  ): NewCommit {
    return writeTransaction(this.db, (): NewCommit => {
      const db = this.db;
      const component = componentRow(db, input.componentId);
      if (component.lock_user_id === null) throw conflict(`Check out ${component.name} before checking in`);
      refuseAnotherUsersLock(db, component, user);
      requireActiveChangeRequestOf(db, input.crId, component.machine_id);
      if (input.reviewerId !== undefined) {
        if (input.reviewerId === user.id) throw badRequest("The peer reviewer must be someone other than the author of the check-in");
        if (!signInUserById(db, input.reviewerId)) throw notFound("Reviewer", input.reviewerId);
      }
      const treeSha = input.files !== undefined ? putFiles(db, input.files) : (headOf(db, component.id)?.tree_sha ?? putTree(db, []));
      const commit = addCommit(db, {
        componentId: component.id,
        kind: "manual",
        message: input.message,
        treeSha,
        authorId: user.id,
        reviewerId: input.reviewerId ?? null,
        crIds: [input.crId],
      });
      setLock(db, component.id, null, null);
      return commit;
    });
  }

  /** A baseline (or other agent) commit from uploaded blobs, in one transaction. */
  importTree(
    user: AuthUser,
    deviceId: string,
    kind: CommitKind,
    message: string,
    files: { path: string; content: () => Buffer }[],
  ): NewCommit & { fileCount: number } {
    return writeTransaction(this.db, () => {
      const db = this.db;
      const componentId = componentOfDevice(db, deviceId);
      refuseAnotherUsersLock(db, componentRow(db, componentId), user);
      const entries = files.map((f) => ({ path: f.path, blobSha: putBlob(db, f.content()) }));
      const commit = addCommit(db, { componentId, kind, message, treeSha: putTree(db, entries), authorId: user.id });
      return { ...commit, fileCount: files.length };
    });
  }
}

export function componentRow(db: Db, id: string) {
  const row = db
    .prepare<[string], { id: string; name: string; kind: string; device_id: string; lock_user_id: string | null; machine_id: string }>(
      `SELECT co.id, co.name, co.kind, co.device_id, co.lock_user_id, d.machine_id
         FROM components co JOIN devices d ON d.id = co.device_id WHERE co.id = ?`,
    )
    .get(id);
  if (!row) throw notFound("Component", id);
  return row;
}

/** Every write to a component waits for the lock of anyone else to be released. */
export function refuseAnotherUsersLock(db: Db, component: { name: string; lock_user_id: string | null }, user: AuthUser): void {
  if (component.lock_user_id === null || component.lock_user_id === user.id) return;
  const holder = userRef(db, component.lock_user_id);
  throw conflict(`${component.name} is checked out by ${holder?.displayName ?? "another user"}`);
}

export function setLock(db: Db, componentId: string, userId: string | null, at: number | null): void {
  db.prepare("UPDATE components SET lock_user_id = ?, locked_at = ? WHERE id = ?").run(userId, at, componentId);
}

export function deviceWithMachine(db: Db, deviceId: string): DeviceWithMachine {
  const row = db
    .prepare<[string], DeviceRow & { machine_name: string; machine_code: string }>(
      `SELECT d.*, m.name AS machine_name, m.code AS machine_code
         FROM devices d JOIN machines m ON m.id = d.machine_id WHERE d.id = ?`,
    )
    .get(deviceId);
  if (!row) throw notFound("Device", deviceId);
  return { ...deviceOf(row), machine: { id: row.machine_id, name: row.machine_name, code: row.machine_code } };
}
