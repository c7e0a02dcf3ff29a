import { randomUUID } from "node:crypto";
import type { Db } from "../db.js";
import { notFound } from "../errors.js";
import type { CatalogService } from "../service.js";
import {
  DRIFT_ACKNOWLEDGED_TAG,
  type DemoImportResult,
  type Device,
  type ImportDeviceKind,
  type ImportTarget,
  type MachineDetail,
  type MachineListItem,
  type Plant,
  type ReviewerRef,
} from "../types.js";
import { deviceOf, writeTransaction, type DeviceRow } from "./shared.js";
import { listReviewers } from "./users.js";

const IMPORT_COMPONENT: Record<ImportDeviceKind, { device: string; name: string; kind: string }> = {
  plc: { device: "PLC", name: "PLC Project", kind: "plc_program" },
  hmi: { device: "HMI", name: "HMI Project", kind: "hmi_project" },
  robot: { device: "Robot", name: "Robot Project", kind: "robot_program" },
};

/** Plants, lines, cells, machines and their devices; the demo dataset and an import's target. */
export class Catalog implements CatalogService {
  private readonly db: Db;
  private readonly demoSeed: (db: Db) => void;

  constructor(db: Db, demoSeed: (db: Db) => void) {
    this.db = db;
    this.demoSeed = demoSeed;
  }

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

  listReviewers(excludeUserId: string | undefined): ReviewerRef[] {
    return listReviewers(this.db, excludeUserId);
  }

  importDemoData(): DemoImportResult {
    const created = writeTransaction(this.db, (): boolean => {
      if (this.db.prepare("SELECT 1 FROM meta WHERE key = 'demo_data'").get()) return false;
      this.demoSeed(this.db);
      this.db.prepare("INSERT INTO meta (key, value) VALUES ('demo_data', ?)").run(new Date().toISOString());
      return true;
    });
    const machineCount = (this.db.prepare("SELECT COUNT(*) AS n FROM machines").get() as { n: number }).n;
    return { created, machineCount };
  }

  createImportTarget(machineName: string, deviceKind: ImportDeviceKind): ImportTarget {
    return writeTransaction(this.db, (): ImportTarget => {
      const db = this.db;
      const spec = IMPORT_COMPONENT[deviceKind];
      let createdMachine = false;
      let machineId = db.prepare<[string], { id: string }>("SELECT id FROM machines WHERE name = ? ORDER BY rowid LIMIT 1").get(machineName)?.id;
      if (!machineId) {
        machineId = addMachine(db, this.importCell(), machineName, this.importCode(machineName), "online");
        createdMachine = true;
      }
      const deviceId =
        db.prepare<[string, string], { id: string }>("SELECT id FROM devices WHERE machine_id = ? AND kind = ? ORDER BY rowid LIMIT 1").get(machineId, deviceKind)?.id ??
        addDevice(db, machineId, { kind: deviceKind, name: spec.device, vendor: null, model: null, ipAddress: null });
      const componentId = componentOfDevice(db, deviceId);
      return { machineId, deviceId, componentId, createdMachine };
    });
  }

  private importCell(): string {
    const found = this.db
      .prepare<[], { id: string }>(
        `SELECT ce.id FROM cells ce JOIN lines l ON l.id = ce.line_id JOIN plants p ON p.id = l.plant_id
          WHERE p.code = 'IMPORT' ORDER BY ce.rowid LIMIT 1`,
      )
      .get();
    if (found) return found.id;
    const plant = addPlant(this.db, "IMPORT", "Imported Projects", "—");
    const line = addLine(this.db, plant, "IMP", "Imported Line");
    return addCell(this.db, line, "Imported Cell");
  }

  private importCode(name: string): string {
    const base = name.toUpperCase().replace(/[^A-Z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 16) || "MACHINE";
    const taken = (code: string) => this.db.prepare("SELECT 1 FROM machines WHERE code = ?").get(code) !== undefined;
    let code = `IMP-${base}`;
    for (let n = 2; taken(code); n++) code = `IMP-${base}-${n}`;
    return code;
  }
}

export function requireMachine(db: Db, id: string): void {
  if (!db.prepare("SELECT 1 FROM machines WHERE id = ?").get(id)) throw notFound("Machine", id);
}

/** The device's first component, created when it has none. */
export function componentOfDevice(db: Db, deviceId: string): string {
  const device = db.prepare<[string], DeviceRow>("SELECT * FROM devices WHERE id = ?").get(deviceId);
  if (!device) throw notFound("Device", deviceId);
  const existing = db.prepare<[string], { id: string }>("SELECT id FROM components WHERE device_id = ? ORDER BY rowid LIMIT 1").get(deviceId);
  if (existing) return existing.id;
  const spec = IMPORT_COMPONENT[device.kind as ImportDeviceKind] ?? { name: `${device.name} Project`, kind: "project" };
  return addComponent(db, deviceId, spec.name, spec.kind);
}

// Small insert helpers, shared by the demo dataset and the import.
export function addPlant(db: Db, code: string, name: string, country: string): string {
  const id = randomUUID();
  db.prepare("INSERT INTO plants (id, code, name, country) VALUES (?, ?, ?, ?)").run(id, code, name, country);
  return id;
}

export function addLine(db: Db, plantId: string, code: string, name: string): string {
  const id = randomUUID();
  db.prepare("INSERT INTO lines (id, plant_id, code, name) VALUES (?, ?, ?, ?)").run(id, plantId, code, name);
  return id;
}

export function addCell(db: Db, lineId: string, name: string): string {
  const id = randomUUID();
  db.prepare("INSERT INTO cells (id, line_id, name) VALUES (?, ?, ?)").run(id, lineId, name);
  return id;
}

export function addMachine(db: Db, cellId: string, name: string, code: string, status: string): string {
  const id = randomUUID();
  db.prepare("INSERT INTO machines (id, cell_id, name, code, status) VALUES (?, ?, ?, ?, ?)").run(id, cellId, name, code, status);
  return id;
}

export function addDevice(
  db: Db,
  machineId: string,
  d: { kind: string; name: string; vendor: string | null; model: string | null; ipAddress: string | null },
): string {
  const id = randomUUID();
  db
    .prepare("INSERT INTO devices (id, machine_id, kind, name, vendor, model, ip_address) VALUES (?, ?, ?, ?, ?, ?, ?)")
    .run(id, machineId, d.kind, d.name, d.vendor, d.model, d.ipAddress);
  return id;
}

export function addComponent(db: Db, deviceId: string, name: string, kind: string): string {
  const id = randomUUID();
  db.prepare("INSERT INTO components (id, device_id, name, kind) VALUES (?, ?, ?, ?)").run(id, deviceId, name, kind);
  return id;
}
