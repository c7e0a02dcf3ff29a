import { createHash, randomUUID } from "node:crypto";
import type { Db } from "./db.js";
import { badRequest, conflict, notFound, ServiceError } from "./errors.js";
import { analyseChange, type Side } from "./semantic-pool.js";
import type { VersionControlService } from "./service.js";
import {
  DRIFT_ACKNOWLEDGED_TAG,
  REASON_TAG_PREFIX,
  type AcknowledgeResult,
  type AuthUser,
  type BlobContent,
  type ChangeRequest,
  type CheckInFile,
  type CheckoutResult,
  type CommitDetail,
  type CommitKind,
  type CommitListItem,
  type CompareResult,
  type Component,
  type DemoImportResult,
  type Device,
  type DeviceWithMachine,
  type FileChange,
  type ImportDeviceKind,
  type ImportTarget,
  type MachineDetail,
  type MachineListItem,
  type NewCommit,
  type Plant,
  type ReviewerRef,
  type SemanticDiff,
  type UserRef,
} from "./types.js";

export const sha256 = (data: Buffer | string) => createHash("sha256").update(data).digest("hex");

export interface TreeEntry {
  path: string;
  blobSha: string;
}

/** The tree hash: SHA-256 over "path NUL blob-sha LF" for every entry, sorted by path. */
export function treeShaOf(entries: readonly TreeEntry[]): string {
  const sorted = [...entries].sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)));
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

interface UserRow {
  id: string;
  email: string;
  display_name: string;
  roles: string;
  password_hash: string | null;
}

interface DeviceRow {
  id: string;
  machine_id: string;
  kind: string;
  name: string;
  vendor: string | null;
  model: string | null;
  ip_address: string | null;
}

interface CommitRow {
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

interface ChangeRequestRow {
  id: string;
  machine_id: string;
  external_id: string | null;
  title: string;
  status: string;
  created_at: number;
}

// One answer is one JavaScript string, of at most 2^29 - 24 characters; a file's content may take
// half of it, so that both sides of a comparison fit in the batch that asks for them.
export const MAX_CONTENT_JSON_CHARS = 2 ** 28;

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

export const INACTIVE_CR_STATUSES = ["closed", "rejected"];

const deviceOf = (r: DeviceRow): Device => ({
  id: r.id,
  kind: r.kind,
  name: r.name,
  vendor: r.vendor,
  model: r.model,
  ipAddress: r.ip_address,
});

const crOf = (r: ChangeRequestRow): ChangeRequest => ({
  id: r.id,
  externalId: r.external_id,
  title: r.title,
  status: r.status,
  machineId: r.machine_id,
  createdAt: new Date(r.created_at),
});

const userOf = (r: UserRow): AuthUser => ({
  id: r.id,
  name: r.display_name,
  displayName: r.display_name,
  email: r.email,
  roles: JSON.parse(r.roles) as string[],
});

const decoder = new TextDecoder("utf-8", { ignoreBOM: true });

const IMPORT_COMPONENT: Record<ImportDeviceKind, { device: string; name: string; kind: string }> = {
  plc: { device: "PLC", name: "PLC Project", kind: "plc_program" },
  hmi: { device: "HMI", name: "HMI Project", kind: "hmi_project" },
  robot: { device: "Robot", name: "Robot Project", kind: "robot_program" },
};

export class SqliteService implements VersionControlService {
  readonly db: Db;
  private readonly demoSeed: (service: SqliteService) => void;
  private readonly maxContentJsonChars: number;

  constructor(db: Db, demoSeed: (service: SqliteService) => void, limits: { contentJsonChars?: number } = {}) {
    this.db = db;
    this.demoSeed = demoSeed;
    this.maxContentJsonChars = limits.contentJsonChars ?? MAX_CONTENT_JSON_CHARS;
  }

  // --- users ---------------------------------------------------------------

  userById(id: string): AuthUser | null {
    const row = this.db.prepare<[string], UserRow>("SELECT * FROM users WHERE id = ?").get(id);
    return row ? userOf(row) : null;
  }

  /** The user a token names, unless the account was retired since. */
  signInUserById(id: string): AuthUser | null {
    const row = this.db.prepare<[string], UserRow>("SELECT * FROM users WHERE id = ? AND retired = 0").get(id);
    return row ? userOf(row) : null;
  }

  userByEmail(email: string): (AuthUser & { passwordHash: string | null }) | null {
    const row = this.db.prepare<[string], UserRow>("SELECT * FROM users WHERE email = ?").get(email.trim());
    return row ? { ...userOf(row), passwordHash: row.password_hash } : null;
  }

  /** Creates the user, or updates name, roles and (when given) password of the one with that address. */
  upsertUser(email: string, name: string, roles: string[], passwordHash: string | null): string {
    const existing = this.db.prepare<[string], { id: string }>("SELECT id FROM users WHERE email = ?").get(email);
    if (existing) {
      this.db
        .prepare("UPDATE users SET display_name = ?, roles = ?, password_hash = COALESCE(?, password_hash), retired = 0 WHERE id = ?")
        .run(name, JSON.stringify(roles), passwordHash, existing.id);
      return existing.id;
    }
    const id = randomUUID();
    this.db
      .prepare("INSERT INTO users (id, email, display_name, roles, password_hash) VALUES (?, ?, ?, ?, ?)")
      .run(id, email, name, JSON.stringify(roles), passwordHash);
    return id;
  }

  /**
   * Sign-in accounts whose address is not among `emails` lose their password and leave the
   * reviewer list; their commits keep their names. Answers the addresses retired.
   */
  retireSignInAccountsExcept(emails: readonly string[]): string[] {
    const listed = new Set(emails.map((e) => e.toLowerCase()));
    const stale = this.db
      .prepare<[], { id: string; email: string }>("SELECT id, email FROM users WHERE password_hash IS NOT NULL ORDER BY rowid")
      .all()
      .filter((u) => !listed.has(u.email.toLowerCase()));
    const retire = this.db.prepare("UPDATE users SET password_hash = NULL, retired = 1 WHERE id = ?");
    this.db.transaction(() => stale.forEach((u) => retire.run(u.id)))();
    return stale.map((u) => u.email);
  }

  private userRef(id: string | null): UserRef | null {
    if (id === null) return null;
    const user = this.userById(id);
    return user ? { id: user.id, displayName: user.displayName } : null;
  }

  listReviewers(excludeUserId: string | undefined): ReviewerRef[] {
    return this.db
      .prepare<[string], UserRow>("SELECT * FROM users WHERE id <> ? AND retired = 0 ORDER BY rowid")
      .all(excludeUserId ?? "")
      .map((r) => ({ id: r.id, displayName: r.display_name, email: r.email }));
  }

  // --- catalog -------------------------------------------------------------

  listPlants(): Plant[] {
    const db = this.db;
    const plants = db.prepare<[], { id: string; code: string; name: string; country: string }>(
      "SELECT id, code, name, country FROM plants ORDER BY rowid",
    ).all();
    const lines = db.prepare<[], { id: string; plant_id: string; code: string; name: string }>(
      "SELECT id, plant_id, code, name FROM lines ORDER BY rowid",
    ).all();
    const cells = db.prepare<[], { id: string; line_id: string; name: string }>(
      "SELECT id, line_id, name FROM cells ORDER BY rowid",
    ).all();
    const machines = db.prepare<[], { id: string; cell_id: string; name: string; code: string; status: string }>(
      "SELECT id, cell_id, name, code, status FROM machines ORDER BY rowid",
    ).all();
    const devices = db.prepare<[], DeviceRow>("SELECT * FROM devices ORDER BY rowid").all();

    const group = <T, K extends keyof T>(rows: T[], key: K) => {
      const map = new Map<T[K], T[]>();
      for (const r of rows) map.set(r[key], [...(map.get(r[key]) ?? []), r]);
      return map;
    };
    const devicesBy = group(devices, "machine_id");
    const machinesBy = group(machines, "cell_id");
    const cellsBy = group(cells, "line_id");
    const linesBy = group(lines, "plant_id");
    return plants.map((p) => ({
      id: p.id,
      code: p.code,
      name: p.name,
      country: p.country,
      lines: (linesBy.get(p.id) ?? []).map((l) => ({
        id: l.id,
        code: l.code,
        name: l.name,
        cells: (cellsBy.get(l.id) ?? []).map((c) => ({
          id: c.id,
          name: c.name,
          machines: (machinesBy.get(c.id) ?? []).map((m) => ({
            id: m.id,
            name: m.name,
            code: m.code,
            status: m.status,
            devices: (devicesBy.get(m.id) ?? []).map(deviceOf),
          })),
        })),
      })),
    }));
  }

  listMachines(): MachineListItem[] {
    return this.db
      .prepare<[string, string], { id: string; name: string; code: string; status: string; has_drift: number }>(
        `SELECT m.id, m.name, m.code, m.status,
           EXISTS (SELECT 1 FROM commits c
                     JOIN components co ON co.id = c.component_id
                     JOIN devices d ON d.id = co.device_id
                    WHERE d.machine_id = m.id AND c.kind = ?
                      AND NOT EXISTS (SELECT 1 FROM commit_tags t WHERE t.commit_id = c.id AND t.name = ?)) AS has_drift
           FROM machines m
           JOIN cells ce ON ce.id = m.cell_id
           JOIN lines l ON l.id = ce.line_id
           JOIN plants p ON p.id = l.plant_id
          ORDER BY p.rowid, l.rowid, ce.rowid, m.rowid`,
      )
      .all("auto_backup_drift", DRIFT_ACKNOWLEDGED_TAG)
      .map((r) => ({ id: r.id, name: r.name, code: r.code, status: r.status, hasDrift: r.has_drift === 1 }));
  }

  getMachine(id: string): MachineDetail {
    const row = this.db
      .prepare<
        [string],
        {
          id: string; name: string; code: string; status: string;
          cell_id: string; cell_name: string;
          line_id: string; line_code: string; line_name: string;
          plant_id: string; plant_code: string; plant_name: string; country: string;
        }
      >(
        `SELECT m.id, m.name, m.code, m.status,
                ce.id AS cell_id, ce.name AS cell_name,
                l.id AS line_id, l.code AS line_code, l.name AS line_name,
                p.id AS plant_id, p.code AS plant_code, p.name AS plant_name, p.country
           FROM machines m
           JOIN cells ce ON ce.id = m.cell_id
           JOIN lines l ON l.id = ce.line_id
           JOIN plants p ON p.id = l.plant_id
          WHERE m.id = ?`,
      )
      .get(id);
    if (!row) throw notFound("Machine", id);
    return {
      id: row.id,
      name: row.name,
      code: row.code,
      status: row.status,
      cell: {
        id: row.cell_id,
        name: row.cell_name,
        line: {
          id: row.line_id,
          code: row.line_code,
          name: row.line_name,
          plant: { id: row.plant_id, code: row.plant_code, name: row.plant_name, country: row.country },
        },
      },
      devices: this.devicesOf(id),
    };
  }

  private devicesOf(machineId: string): Device[] {
    return this.db
      .prepare<[string], DeviceRow>("SELECT * FROM devices WHERE machine_id = ? ORDER BY rowid")
      .all(machineId)
      .map(deviceOf);
  }

  private requireMachine(id: string): void {
    if (!this.db.prepare("SELECT 1 FROM machines WHERE id = ?").get(id)) throw notFound("Machine", id);
  }

  importDemoData(): DemoImportResult {
    const run = this.db.transaction((): boolean => {
      if (this.db.prepare("SELECT 1 FROM meta WHERE key = 'demo_data'").get()) return false;
      this.demoSeed(this);
      this.db.prepare("INSERT INTO meta (key, value) VALUES ('demo_data', ?)").run(new Date().toISOString());
      return true;
    });
    const created = run.immediate();
    const machineCount = (this.db.prepare("SELECT COUNT(*) AS n FROM machines").get() as { n: number }).n;
    return { created, machineCount };
  }

  // Small insert helpers, shared by the demo dataset and the import.
  addPlant(code: string, name: string, country: string): string {
    const id = randomUUID();
    this.db.prepare("INSERT INTO plants (id, code, name, country) VALUES (?, ?, ?, ?)").run(id, code, name, country);
    return id;
  }

  addLine(plantId: string, code: string, name: string): string {
    const id = randomUUID();
    this.db.prepare("INSERT INTO lines (id, plant_id, code, name) VALUES (?, ?, ?, ?)").run(id, plantId, code, name);
    return id;
  }

  addCell(lineId: string, name: string): string {
    const id = randomUUID();
    this.db.prepare("INSERT INTO cells (id, line_id, name) VALUES (?, ?, ?)").run(id, lineId, name);
    return id;
  }

  addMachine(cellId: string, name: string, code: string, status: string): string {
    const id = randomUUID();
    this.db.prepare("INSERT INTO machines (id, cell_id, name, code, status) VALUES (?, ?, ?, ?, ?)").run(id, cellId, name, code, status);
    return id;
  }

  addDevice(machineId: string, d: { kind: string; name: string; vendor: string | null; model: string | null; ipAddress: string | null }): string {
    const id = randomUUID();
    this.db
      .prepare("INSERT INTO devices (id, machine_id, kind, name, vendor, model, ip_address) VALUES (?, ?, ?, ?, ?, ?, ?)")
      .run(id, machineId, d.kind, d.name, d.vendor, d.model, d.ipAddress);
    return id;
  }

  addComponent(deviceId: string, name: string, kind: string): string {
    const id = randomUUID();
    this.db.prepare("INSERT INTO components (id, device_id, name, kind) VALUES (?, ?, ?, ?)").run(id, deviceId, name, kind);
    return id;
  }

  addChangeRequest(machineId: string, cr: { externalId: string | null; title: string; status: string; createdAt?: number }): string {
    const id = randomUUID();
    this.db
      .prepare("INSERT INTO change_requests (id, machine_id, external_id, title, status, created_at) VALUES (?, ?, ?, ?, ?, ?)")
      .run(id, machineId, cr.externalId, cr.title, cr.status, cr.createdAt ?? Date.now());
    return id;
  }

  addSignature(commitId: string, roleCode: string, userId: string | null, signedAt: number): void {
    this.db.prepare("INSERT INTO signatures (commit_id, role_code, user_id, signed_at) VALUES (?, ?, ?, ?)").run(commitId, roleCode, userId, signedAt);
  }

  setLock(componentId: string, userId: string | null, at: number | null): void {
    this.db.prepare("UPDATE components SET lock_user_id = ?, locked_at = ? WHERE id = ?").run(userId, at, componentId);
  }

  createImportTarget(machineName: string, deviceKind: ImportDeviceKind): ImportTarget {
    const run = this.db.transaction((): ImportTarget => {
      const spec = IMPORT_COMPONENT[deviceKind];
      let createdMachine = false;
      let machineId = this.db.prepare<[string], { id: string }>("SELECT id FROM machines WHERE name = ? ORDER BY rowid LIMIT 1").get(machineName)?.id;
      if (!machineId) {
        machineId = this.addMachine(this.importCell(), machineName, this.importCode(machineName), "online");
        createdMachine = true;
      }
      const deviceId =
        this.db.prepare<[string, string], { id: string }>("SELECT id FROM devices WHERE machine_id = ? AND kind = ? ORDER BY rowid LIMIT 1").get(machineId, deviceKind)?.id ??
        this.addDevice(machineId, { kind: deviceKind, name: spec.device, vendor: null, model: null, ipAddress: null });
      const componentId = this.componentOfDevice(deviceId);
      return { machineId, deviceId, componentId, createdMachine };
    });
    return run.immediate();
  }

  /** The device's first component, created when it has none. */
  private componentOfDevice(deviceId: string): string {
    const device = this.db.prepare<[string], DeviceRow>("SELECT * FROM devices WHERE id = ?").get(deviceId);
    if (!device) throw notFound("Device", deviceId);
    const existing = this.db.prepare<[string], { id: string }>("SELECT id FROM components WHERE device_id = ? ORDER BY rowid LIMIT 1").get(deviceId);
    if (existing) return existing.id;
    const spec = IMPORT_COMPONENT[device.kind as ImportDeviceKind] ?? { name: `${device.name} Project`, kind: "project" };
    return this.addComponent(deviceId, spec.name, spec.kind);
  }

  private importCell(): string {
    const found = this.db
      .prepare<[], { id: string }>(
        `SELECT ce.id FROM cells ce JOIN lines l ON l.id = ce.line_id JOIN plants p ON p.id = l.plant_id
          WHERE p.code = 'IMPORT' ORDER BY ce.rowid LIMIT 1`,
      )
      .get();
    if (found) return found.id;
    const plant = this.addPlant("IMPORT", "Imported Projects", "—");
    const line = this.addLine(plant, "IMP", "Imported Line");
    return this.addCell(line, "Imported Cell");
  }

  private importCode(name: string): string {
    const base = name.toUpperCase().replace(/[^A-Z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 16) || "MACHINE";
    const taken = (code: string) => this.db.prepare("SELECT 1 FROM machines WHERE code = ?").get(code) !== undefined;
    let code = `IMP-${base}`;
    for (let n = 2; taken(code); n++) code = `IMP-${base}-${n}`;
    return code;
  }

  // --- blobs, trees, commits -------------------------------------------------

  putBlob(content: Buffer): string {
    const sha = sha256(content);
    this.db.prepare("INSERT OR IGNORE INTO blobs (sha, size, content) VALUES (?, ?, ?)").run(sha, content.length, content);
    return sha;
  }

  putTree(entries: readonly TreeEntry[]): string {
    const sha = treeShaOf(entries);
    if (this.db.prepare("INSERT OR IGNORE INTO trees (sha) VALUES (?)").run(sha).changes > 0) {
      const insert = this.db.prepare("INSERT INTO tree_entries (tree_sha, path, blob_sha) VALUES (?, ?, ?)");
      for (const e of entries) insert.run(sha, e.path, e.blobSha);
    }
    return sha;
  }

  /** Stores text files as blobs and their tree; answers the tree hash. */
  putFiles(files: readonly CheckInFile[]): string {
    return this.putTree(files.map((f) => ({ path: f.path, blobSha: this.putBlob(Buffer.from(f.content, "utf8")) })));
  }

  treeEntries(treeSha: string): Map<string, string> {
    const rows = this.db
      .prepare<[string], { path: string; blob_sha: string }>("SELECT path, blob_sha FROM tree_entries WHERE tree_sha = ?")
      .all(treeSha);
    return new Map(rows.map((r) => [r.path, r.blob_sha]));
  }

  private head(componentId: string): CommitRow | undefined {
    return this.db
      .prepare<[string], CommitRow>("SELECT * FROM commits WHERE component_id = ? ORDER BY version_no DESC LIMIT 1")
      .get(componentId);
  }

  /** Records a commit on top of the component's head; the caller runs it inside a transaction. */
  addCommit(spec: CommitSpec): NewCommit {
    const head = this.head(spec.componentId);
    const id = randomUUID();
    const versionNo = (head?.version_no ?? 0) + 1;
    const committedAt = spec.committedAt ?? Date.now();
    this.db
      .prepare(
        `INSERT INTO commits (id, component_id, version_no, kind, message, tree_sha, parent_id, author_id, reviewer_id, committed_at)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      )
      .run(id, spec.componentId, versionNo, spec.kind, spec.message, spec.treeSha, head?.id ?? null, spec.authorId, spec.reviewerId ?? null, committedAt);
    for (const crId of spec.crIds ?? []) this.db.prepare("INSERT INTO cr_commits (commit_id, cr_id) VALUES (?, ?)").run(id, crId);
    for (const tag of spec.tags ?? []) this.addTag(id, tag, committedAt);
    return { commitId: id, versionNo: BigInt(versionNo) };
  }

  addTag(commitId: string, name: string, at: number): void {
    this.db.prepare("INSERT OR IGNORE INTO commit_tags (commit_id, name, created_at) VALUES (?, ?, ?)").run(commitId, name, at);
  }

  /** A baseline (or other agent) commit from uploaded blobs, in one transaction. */
  importTree(
    user: AuthUser,
    deviceId: string,
    kind: CommitKind,
    message: string,
    files: { path: string; content: () => Buffer }[],
  ): NewCommit & { fileCount: number } {
    const run = this.db.transaction(() => {
      const componentId = this.componentOfDevice(deviceId);
      this.refuseAnotherUsersLock(this.componentRow(componentId), user);
      const entries = files.map((f) => ({ path: f.path, blobSha: this.putBlob(f.content()) }));
      const commit = this.addCommit({ componentId, kind, message, treeSha: this.putTree(entries), authorId: user.id });
      return { ...commit, fileCount: files.length };
    });
    return run.immediate();
  }

  // --- components ------------------------------------------------------------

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
      const head = this.head(r.id);
      return {
        id: r.id,
        name: r.name,
        kind: r.kind,
        device: this.deviceWithMachine(r.device_id),
        headCommit: head ? { id: head.id, versionNo: BigInt(head.version_no), committedAt: new Date(head.committed_at) } : null,
        lockUser: this.userRef(r.lock_user_id),
        lockedAt: r.locked_at === null ? null : new Date(r.locked_at),
      };
    });
  }

  private deviceWithMachine(deviceId: string): DeviceWithMachine {
    const row = this.db
      .prepare<[string], DeviceRow & { machine_name: string; machine_code: string }>(
        `SELECT d.*, m.name AS machine_name, m.code AS machine_code
           FROM devices d JOIN machines m ON m.id = d.machine_id WHERE d.id = ?`,
      )
      .get(deviceId);
    if (!row) throw notFound("Device", deviceId);
    return { ...deviceOf(row), machine: { id: row.machine_id, name: row.machine_name, code: row.machine_code } };
  }

  private componentRow(id: string) {
    const row = this.db
      .prepare<[string], { id: string; name: string; kind: string; device_id: string; lock_user_id: string | null; machine_id: string }>(
        `SELECT co.id, co.name, co.kind, co.device_id, co.lock_user_id, d.machine_id
           FROM components co JOIN devices d ON d.id = co.device_id WHERE co.id = ?`,
      )
      .get(id);
    if (!row) throw notFound("Component", id);
    return row;
  }

  /** Every write to a component waits for the lock of anyone else to be released. */
  private refuseAnotherUsersLock(component: { name: string; lock_user_id: string | null }, user: AuthUser): void {
    if (component.lock_user_id === null || component.lock_user_id === user.id) return;
    const holder = this.userRef(component.lock_user_id);
    throw conflict(`${component.name} is checked out by ${holder?.displayName ?? "another user"}`);
  }

  checkout(user: AuthUser, componentId: string): CheckoutResult {
    const run = this.db.transaction((): CheckoutResult => {
      const component = this.componentRow(componentId);
      if (component.lock_user_id !== null && component.lock_user_id !== user.id) {
        const holder = this.userRef(component.lock_user_id);
        throw conflict(`${component.name} is already checked out by ${holder?.displayName ?? "another user"}`);
      }
      const lockedAt = Date.now();
      if (component.lock_user_id === null) this.setLock(componentId, user.id, lockedAt);
      const row = this.db.prepare<[string], { locked_at: number }>("SELECT locked_at FROM components WHERE id = ?").get(componentId)!;
      return { componentId, lockUser: { id: user.id, displayName: user.displayName }, lockedAt: new Date(row.locked_at) };
    });
    return run.immediate();
  }

  checkin(
    user: AuthUser,
    input: { componentId: string; message: string; crId: string; reviewerId?: string | undefined; files?: CheckInFile[] | undefined },
  ): NewCommit {
    const run = this.db.transaction((): NewCommit => {
      const component = this.componentRow(input.componentId);
      if (component.lock_user_id === null) throw conflict(`Check out ${component.name} before checking in`);
      this.refuseAnotherUsersLock(component, user);
      this.requireActiveChangeRequestOf(input.crId, component.machine_id);
      if (input.reviewerId !== undefined) {
        if (input.reviewerId === user.id) throw badRequest("The peer reviewer must be someone other than the author of the check-in");
        if (!this.signInUserById(input.reviewerId)) throw notFound("Reviewer", input.reviewerId);
      }
      const treeSha =
        input.files !== undefined ? this.putFiles(input.files) : (this.head(component.id)?.tree_sha ?? this.putTree([]));
      const commit = this.addCommit({
        componentId: component.id,
        kind: "manual",
        message: input.message,
        treeSha,
        authorId: user.id,
        reviewerId: input.reviewerId ?? null,
        crIds: [input.crId],
      });
      this.setLock(component.id, null, null);
      return commit;
    });
    return run.immediate();
  }

  // --- change requests -------------------------------------------------------

  listChangeRequests(machineId: string, activeOnly: boolean): ChangeRequest[] {
    this.requireMachine(machineId);
    const rows = this.db
      .prepare<[string], ChangeRequestRow>("SELECT * FROM change_requests WHERE machine_id = ? ORDER BY created_at DESC, rowid DESC")
      .all(machineId);
    return rows.filter((r) => !activeOnly || !INACTIVE_CR_STATUSES.includes(r.status)).map(crOf);
  }

  /** Work under a change request needs one of the machine's that is still open. */
  private requireActiveChangeRequestOf(crId: string, machineId: string): void {
    const cr = this.db.prepare<[string], ChangeRequestRow>("SELECT * FROM change_requests WHERE id = ?").get(crId);
    if (!cr) throw notFound("Change request", crId);
    // As the page labels a change request.
    const label = cr.external_id ?? cr.id.slice(0, 8);
    if (cr.machine_id !== machineId) throw badRequest(`Change request ${label} belongs to another machine`);
    if (INACTIVE_CR_STATUSES.includes(cr.status)) throw badRequest(`Change request ${label} is ${cr.status}; choose an open one`);
  }

  // --- commits ---------------------------------------------------------------

  listCommits(machineId: string, limit: number, kind: CommitKind | undefined): { items: CommitListItem[] } {
    this.requireMachine(machineId);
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
        id: r.id,
        versionNo: BigInt(r.version_no),
        message: r.message,
        kind: r.kind,
        committedAt: new Date(r.committed_at),
        treeSha: r.tree_sha,
        component: { id: r.component_id, name: r.component_name },
        author: this.userRef(r.author_id),
        reviewer: this.userRef(r.reviewer_id),
      })),
    };
  }

  private commitRow(id: string): CommitRow {
    const row = this.db.prepare<[string], CommitRow>("SELECT * FROM commits WHERE id = ?").get(id);
    if (!row) throw notFound("Commit", id);
    return row;
  }

  getCommit(id: string): CommitDetail {
    const c = this.commitRow(id);
    const component = this.componentRow(c.component_id);
    const parent = c.parent_id ? this.commitRow(c.parent_id) : null;
    const tags = this.db
      .prepare<[string], { name: string; created_at: number }>("SELECT name, created_at FROM commit_tags WHERE commit_id = ? ORDER BY rowid")
      .all(id);
    const crs = this.db
      .prepare<[string], ChangeRequestRow>(
        "SELECT cr.* FROM cr_commits cc JOIN change_requests cr ON cr.id = cc.cr_id WHERE cc.commit_id = ? ORDER BY cc.rowid",
      )
      .all(id);
    const signatures = this.db
      .prepare<[string], { role_code: string; user_id: string | null; signed_at: number }>(
        "SELECT role_code, user_id, signed_at FROM signatures WHERE commit_id = ? ORDER BY signed_at, rowid",
      )
      .all(id);
    const files = this.db
      .prepare<[string], { path: string; sha: string; size: number }>(
        "SELECT e.path, e.blob_sha AS sha, b.size FROM tree_entries e JOIN blobs b ON b.sha = e.blob_sha WHERE e.tree_sha = ?",
      )
      .all(c.tree_sha)
      .sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)));
    return {
      id: c.id,
      versionNo: BigInt(c.version_no),
      message: c.message,
      kind: c.kind,
      committedAt: new Date(c.committed_at),
      treeSha: c.tree_sha,
      component: { id: component.id, name: component.name, kind: component.kind, device: this.deviceWithMachine(component.device_id) },
      author: this.userRef(c.author_id),
      reviewer: this.userRef(c.reviewer_id),
      parentCommit: parent ? { id: parent.id, versionNo: BigInt(parent.version_no), treeSha: parent.tree_sha } : null,
      tags: tags.map((t) => ({ name: t.name, createdAt: new Date(t.created_at) })),
      crCommits: crs.map((r) => ({ changeRequest: crOf(r) })),
      signatures: signatures.map((s) => ({ roleCode: s.role_code, signedAt: new Date(s.signed_at), user: this.userRef(s.user_id) })),
      files,
    };
  }

  /** The two tags the client reads, and who acknowledged when, kept beside them. */
  addAcknowledgement(commitId: string, userId: string | null, reason: string, at: number): void {
    this.addTag(commitId, DRIFT_ACKNOWLEDGED_TAG, at);
    this.addTag(commitId, `${REASON_TAG_PREFIX}${reason}`, at);
    this.db
      .prepare("INSERT INTO drift_acknowledgements (commit_id, user_id, reason, acknowledged_at) VALUES (?, ?, ?, ?)")
      .run(commitId, userId, reason, at);
  }

  acknowledgeDrift(user: AuthUser, commitId: string, reason: string): AcknowledgeResult {
    const run = this.db.transaction((): AcknowledgeResult => {
      const c = this.commitRow(commitId);
      if (c.kind !== "auto_backup_drift") throw badRequest(`Commit v${c.version_no} is not a drift commit`);
      const acknowledged = this.db.prepare("SELECT 1 FROM commit_tags WHERE commit_id = ? AND name = ?").get(commitId, DRIFT_ACKNOWLEDGED_TAG);
      if (acknowledged) throw conflict(`Drift of v${c.version_no} is already acknowledged`);
      this.addAcknowledgement(commitId, user.id, reason, Date.now());
      const tags = this.db.prepare<[string], { name: string }>("SELECT name FROM commit_tags WHERE commit_id = ? ORDER BY rowid").all(commitId);
      return { commitId, tags: tags.map((t) => t.name) };
    });
    return run.immediate();
  }

  restore(user: AuthUser, commitId: string, crId: string): NewCommit {
    const run = this.db.transaction((): NewCommit => {
      const target = this.commitRow(commitId);
      const component = this.componentRow(target.component_id);
      this.refuseAnotherUsersLock(component, user);
      this.requireActiveChangeRequestOf(crId, component.machine_id);
      return this.addCommit({
        componentId: component.id,
        kind: "restore",
        message: `Restore v${target.version_no}`,
        treeSha: target.tree_sha,
        authorId: user.id,
        crIds: [crId],
      });
    });
    return run.immediate();
  }

  compare(fromId: string, toId: string): CompareResult {
    const from = this.commitRow(fromId);
    const to = this.commitRow(toId);
    const before = this.treeEntries(from.tree_sha);
    const after = this.treeEntries(to.tree_sha);
    const paths = [...new Set([...before.keys(), ...after.keys()])].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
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
