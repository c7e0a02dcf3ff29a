import { describe, expect, it } from "vitest";
import { openDatabase } from "../src/db.js";
import { seedDemoData } from "../src/demo.js";
import { SqliteService } from "../src/store.js";
import type { AuthUser } from "../src/types.js";

function demoService() {
  const service = new SqliteService(openDatabase(":memory:"), seedDemoData);
  const id = service.upsertUser("ann@quillbrace.example", "Ann Example", ["engineer"], null);
  const user: AuthUser = { id, name: "Ann Example", displayName: "Ann Example", email: "ann@quillbrace.example", roles: ["engineer"] };
  service.importDemoData();
  return { service, user };
}

const count = (service: SqliteService, table: string) => (service.db.prepare(`SELECT COUNT(*) AS n FROM ${table}`).get() as { n: number }).n;

describe("what the store keeps", () => {
  it("records who acknowledged a drift and when, beside the two tags", () => {
    const { service, user } = demoService();
    const drift = service.db
      .prepare<[], { id: string }>(
        "SELECT id FROM commits c WHERE kind = 'auto_backup_drift' AND NOT EXISTS (SELECT 1 FROM commit_tags t WHERE t.commit_id = c.id) LIMIT 1",
      )
      .get()!;
    const before = Date.now();
    const result = service.acknowledgeDrift(user, drift.id, "Sensor swap, approved");
    expect(result.tags).toEqual(["drift:acknowledged", "reason: Sensor swap, approved"]);
    const row = service.db
      .prepare<[string], { user_id: string; reason: string; acknowledged_at: number }>("SELECT user_id, reason, acknowledged_at FROM drift_acknowledgements WHERE commit_id = ?")
      .get(drift.id)!;
    expect(row).toMatchObject({ user_id: user.id, reason: "Sensor swap, approved" });
    expect(row.acknowledged_at).toBeGreaterThanOrEqual(before);
    expect(row.acknowledged_at).toBeLessThanOrEqual(Date.now());
    // The demo's acknowledged drifts carry their record as well.
    const acknowledged = count(service, "commit_tags WHERE name = 'drift:acknowledged'");
    expect(count(service, "drift_acknowledgements")).toBe(acknowledged);
  });

  it("stores an upload in one transaction: a file that cannot be read leaves no blob, tree or commit", () => {
    const { service, user } = demoService();
    const target = service.createImportTarget("Transaction Test", "plc");
    const tables = ["blobs", "trees", "tree_entries", "commits"];
    const before = tables.map((t) => count(service, t));
    const files = [
      { path: "first.st", content: () => Buffer.from("PROGRAM First\nEND_PROGRAM\n") },
      {
        path: "second.st",
        content: () => {
          throw new Error("spool file gone");
        },
      },
    ];
    expect(() => service.importTree(user, target.deviceId, "baseline", "Import", files)).toThrow("spool file gone");
    expect(tables.map((t) => count(service, t))).toEqual(before);
  });
});
