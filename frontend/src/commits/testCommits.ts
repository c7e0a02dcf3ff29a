// Test helpers of the commit views: commit fixtures in the server's shape.
import { configure } from "@testing-library/react";

// A busy machine can take more than the default second between a click and the next answer.
configure({ asyncUtilTimeout: 5000 });

const HOUR = 3600_000;

export function listItem(overrides: Record<string, unknown> = {}) {
  return {
    id: "c1",
    versionNo: 1n,
    message: "Initial baseline",
    kind: "baseline",
    committedAt: new Date(Date.now() - 2 * HOUR),
    treeSha: "a".repeat(64),
    component: { id: "comp-plc", name: "Main Program" },
    author: { id: "u9", displayName: "Jonas Becker" },
    reviewer: null,
    ...overrides,
  };
}

export function detail(overrides: Record<string, unknown> = {}) {
  return {
    ...listItem({ id: "c5", versionNo: 5n, message: "Backup found changes made without a change request", kind: "auto_backup_drift" }),
    treeSha: "0123456789abcdef0123456789abcdef",
    component: {
      id: "comp-plc",
      name: "Main Program",
      kind: "plc_program",
      device: { id: "d1", vendor: "Aldermark", model: "Quill 42F", machine: { id: "m1", name: "Spot Welder SW-12", code: "SW-12" } },
    },
    parentCommit: { id: "c4", versionNo: 4n, treeSha: "fedcba9876543210fedcba" },
    tags: [],
    crCommits: [],
    signatures: [],
    ...overrides,
  };
}
