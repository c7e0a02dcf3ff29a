import { describe, expect, it } from "vitest";
import { openDatabase } from "../src/db.js";
import { seedDemoData } from "../src/demo.js";
import { jsonTextLength } from "../src/store/commits.js";
import { SqliteService } from "../src/store/index.js";
import { putBlob } from "../src/store/objects.js";
import { upsertUser } from "../src/store/users.js";
import type { AuthUser } from "../src/types.js";

function demoService() {
  const service = new SqliteService(openDatabase(":memory:"), seedDemoData);
  const id = upsertUser(service.db, "ann@quillbrace.example", "Ann Example", ["engineer"], null);
  const user: AuthUser = { id, name: "Ann Example", displayName: "Ann Example", email: "ann@quillbrace.example", roles: ["engineer"] };
  service.catalog.importDemoData();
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
    const result = service.commits.acknowledgeDrift(user, drift.id, "Sensor swap, approved");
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
    const target = service.catalog.createImportTarget("Transaction Test", "plc");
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
    expect(() => service.components.importTree(user, target.deviceId, "baseline", "Import", files)).toThrow("spool file gone");
    expect(tables.map((t) => count(service, t))).toEqual(before);
  });

  it("finds machines by code through an index, as a new import's code is chosen", () => {
    const { service } = demoService();
    const plan = service.db.prepare("EXPLAIN QUERY PLAN SELECT 1 FROM machines WHERE code = ?").all("IMP-X") as { detail: string }[];
    expect(plan.map((p) => p.detail).join(" ")).toMatch(/USING (COVERING )?INDEX machines_by_code/);
  });
});

describe("file contents too large for one answer", () => {
  it.each([
    ["plain text", "abc", 5],
    ["quotation marks and backslashes", '"\\', 2 + 4],
    ["short escapes", "\n\t\r\b\f", 2 + 10],
    ["other control characters", "\u0001\u001f", 2 + 12],
    ["letters beyond ASCII (fewer characters than bytes)", "Zähler €", 2 + 11],
  ])("bounds the JSON length of %s by the escapes it needs", (_case, text, bound) => {
    expect(jsonTextLength(Buffer.from(text, "utf8"))).toBe(bound);
    expect(JSON.stringify(text).length).toBeLessThanOrEqual(bound);
  });

  it("refuses a file whose escaped text exceeds the bound with a clear text, and serves one at the bound", () => {
    const service = new SqliteService(openDatabase(":memory:"), seedDemoData, { contentJsonChars: 602 });
    // U+0001 takes six characters as JSON: 100 of them and the quotation marks are exactly the bound.
    const at = putBlob(service.db, Buffer.alloc(100, 1));
    expect(service.commits.getBlobContent(at).content).toBe("\u0001".repeat(100));
    const over = putBlob(service.db, Buffer.concat([Buffer.alloc(100, 1), Buffer.from("x")]));
    expect(() => service.commits.getBlobContent(over)).toThrow(
      expect.objectContaining({
        code: "PAYLOAD_TOO_LARGE",
        message: `File content ${over.slice(0, 8)} cannot be returned whole: written as JSON text it takes 603 characters, more than the 602 one answer may carry`,
      }),
    );
  });
});
