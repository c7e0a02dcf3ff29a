import { Archive, ArrowLeftRight, CircleCheck, Download, GitBranch, RotateCcw, TriangleAlert } from "lucide-react";
import { describe, expect, it } from "vitest";
import {
  buildLaneMap,
  commitKindFilterOptions,
  commitKindStyle,
  commitLaneColor,
  componentNames,
  formatRelativeTime,
  laneColor,
  laneColors,
  textOnLane,
  versionLabel,
  type Commit,
} from "./vocabulary";
import { historyQueryInput } from "./CommitHistoryPanel";

const SECOND = 1000;
const DAY = 24 * 3600 * SECOND;
const now = Date.UTC(2026, 0, 15, 12, 0, 0);

describe("formatRelativeTime", () => {
  it.each([
    [0, "just now"],
    [59 * SECOND, "just now"],
    [59.999 * SECOND, "just now"],
    [60 * SECOND, "1m ago"],
    [59 * 60 * SECOND + 59 * SECOND, "59m ago"],
    [3600 * SECOND, "1h ago"],
    [DAY - SECOND, "23h ago"],
    [DAY, "1d ago"],
    [29 * DAY, "29d ago"],
    [30 * DAY - SECOND, "29d ago"],
    [30 * DAY, "1mo ago"],
    [359 * DAY, "11mo ago"],
    [360 * DAY, "1y ago"],
    [719 * DAY, "1y ago"],
    [720 * DAY, "2y ago"],
    [-5 * DAY, "just now"],
  ])("%d ms ago reads %s", (elapsed, text) => {
    expect(formatRelativeTime(new Date(now - elapsed), now)).toBe(text);
  });

  it("reads ISO text like a date", () => {
    expect(formatRelativeTime(new Date(now - 2 * 3600 * SECOND).toISOString(), now)).toBe("2h ago");
  });
});

describe("commitKindStyle", () => {
  it.each([
    ["baseline", "Baseline", "text-emerald-700 dark:text-emerald-400", "bg-emerald-500/20", Archive],
    ["manual", "Manual", "text-primary dark:text-blue-400", "bg-blue-500/20", GitBranch],
    ["auto_backup", "Auto Backup", "text-gray-500 dark:text-gray-400", "bg-gray-500/20", Download],
    ["auto_backup_drift", "Drift Detected", "text-red-700 dark:text-red-400", "bg-red-500/20", TriangleAlert],
    ["restore", "Restore", "text-purple-500 dark:text-purple-400", "bg-purple-500/20", RotateCcw],
    ["migration", "Migration", "text-amber-700 dark:text-orange-400", "bg-orange-500/20", ArrowLeftRight],
    ["rollback", "Commit", "text-gray-500 dark:text-gray-400", "bg-gray-500/20", CircleCheck],
    ["toString", "Commit", "text-gray-500 dark:text-gray-400", "bg-gray-500/20", CircleCheck],
    [null, "Commit", "text-gray-500 dark:text-gray-400", "bg-gray-500/20", CircleCheck],
    [undefined, "Commit", "text-gray-500 dark:text-gray-400", "bg-gray-500/20", CircleCheck],
  ])("%s is %s", (kind, label, text, badge, icon) => {
    const style = commitKindStyle(kind);
    expect({ label: style.label, text: style.text, badge: style.badge }).toEqual({ label, text, badge });
    expect(style.icon).toBe(icon);
  });

  it("offers all types first, then every kind with its filter label", () => {
    expect(commitKindFilterOptions).toEqual([
      { value: "", label: "All Types" },
      { value: "baseline", label: "Baseline" },
      { value: "manual", label: "Manual" },
      { value: "auto_backup", label: "Auto Backup" },
      { value: "auto_backup_drift", label: "Drift" },
      { value: "restore", label: "Restore" },
      { value: "migration", label: "Migration" },
    ]);
  });

  it("sends kind only for a chosen kind", () => {
    expect(historyQueryInput("m1", "")).toEqual({ machineId: "m1", limit: 100 });
    expect("kind" in historyQueryInput("m1", "")).toBe(false);
    expect(historyQueryInput("m1", "auto_backup_drift")).toEqual({ machineId: "m1", limit: 100, kind: "auto_backup_drift" });
  });
});

const commitOf = (id: string, component?: { id?: string; name?: string }): Commit => ({
  id,
  versionNo: 1,
  committedAt: new Date(now),
  component,
});

describe("lanes and component chips", () => {
  it("writes white on the lane colours where it reads at 3:1, black on the light ones", () => {
    // White against each: blue 3.68, emerald 2.54, amber 2.15, violet 4.23, red 3.76, cyan 2.43, pink 3.53, lime 2.1.
    expect(laneColors.map(textOnLane)).toEqual(["#fff", "#000", "#000", "#fff", "#fff", "#000", "#fff", "#000"]);
  });

  it("numbers components by first appearance, the ninth taking the first colour again", () => {
    const commits = Array.from({ length: 9 }, (_, i) => commitOf(`c${i}`, { id: `comp${i}`, name: `Component ${i}` }));
    commits.splice(2, 0, commitOf("again", { id: "comp0", name: "Component 0" }));
    const lanes = buildLaneMap(commits);
    expect([...lanes]).toEqual(Array.from({ length: 9 }, (_, i) => [`comp${i}`, i]));
    expect(commits.map((c) => commitLaneColor(c, lanes))).toEqual([
      laneColors[0],
      laneColors[1],
      laneColors[0],
      ...laneColors.slice(2),
      laneColors[0],
    ]);
    expect(laneColor(8)).toBe("#3b82f6");
    expect(laneColor(15)).toBe("#84cc16");
  });

  it("puts commits without a component in one shared lane and adds no chip for them", () => {
    const commits = [commitOf("a"), commitOf("b", { id: "plc", name: "Main Program" }), commitOf("c", { name: "no id" }), commitOf("d")];
    const lanes = buildLaneMap(commits);
    expect([...lanes]).toEqual([
      ["unknown", 0],
      ["plc", 1],
    ]);
    expect(commitLaneColor(commits[2], lanes)).toBe(laneColors[0]);
    expect(componentNames(commits)).toEqual([{ id: "plc", name: "Main Program" }]);
  });

  it("shows every digit of a big version number", () => {
    expect(versionLabel(12345678901234567890n)).toBe("v12345678901234567890");
    expect(versionLabel(7)).toBe("v7");
  });
});
