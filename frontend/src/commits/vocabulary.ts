// The words every commit view shares: the record, its kinds, the lane colours and the relative time.
import {
  Archive,
  ArrowLeftRight,
  CircleCheck,
  Download,
  GitBranch,
  RotateCcw,
  TriangleAlert,
  type LucideIcon,
} from "lucide-react";
import type { ChangeRequest, UserRef } from "../shared/records";

/** One recorded version of one component, as the list and the single-commit answers carry it. */
export interface Commit {
  id: string;
  versionNo: bigint | number;
  message?: string | null;
  kind?: string | null;
  committedAt: Date | string;
  component?: {
    id?: string;
    name?: string | null;
    kind?: string | null;
    device?: {
      vendor?: string | null;
      model?: string | null;
      machine?: { id?: string; name?: string | null; code?: string | null } | null;
    } | null;
  } | null;
  author?: UserRef | null;
  reviewer?: UserRef | null;
  treeSha?: string | null;
  parentCommit?: { id: string; versionNo: bigint | number; treeSha?: string | null } | null;
  // Any entry of these lists, and any field of an entry, may be missing.
  tags?: ({ name?: string | null } | null)[] | null;
  crCommits?: ({ changeRequest?: (Partial<ChangeRequest> & { status?: string | null }) | null } | null)[] | null;
  signatures?: ({ roleCode?: string | null; signedAt?: Date | string | null } | null)[] | null;
}

export type CommitKind = "baseline" | "manual" | "auto_backup" | "auto_backup_drift" | "restore" | "migration";

export const DRIFT_KIND: CommitKind = "auto_backup_drift";
export const DRIFT_ACKNOWLEDGED_TAG = "drift:acknowledged";
export const REASON_TAG_PREFIX = "reason: ";

export interface CommitKindStyle {
  label: string;
  /** Text colour and badge background, as style-sheet classes. */
  text: string;
  badge: string;
  icon: LucideIcon;
}

// Class names are written out whole so the style sheet's scanner finds them. The light theme takes
// darker shades of the texts, which would not read on white.
const KIND_STYLES: Record<CommitKind, CommitKindStyle & { filterLabel: string }> = {
  baseline: { label: "Baseline", text: "text-emerald-700 dark:text-emerald-400", badge: "bg-emerald-500/20", icon: Archive, filterLabel: "Baseline" },
  manual: { label: "Manual", text: "text-primary dark:text-blue-400", badge: "bg-blue-500/20", icon: GitBranch, filterLabel: "Manual" },
  auto_backup: { label: "Auto Backup", text: "text-gray-500 dark:text-gray-400", badge: "bg-gray-500/20", icon: Download, filterLabel: "Auto Backup" },
  auto_backup_drift: {
    label: "Drift Detected",
    text: "text-red-700 dark:text-red-400",
    badge: "bg-red-500/20",
    icon: TriangleAlert,
    filterLabel: "Drift",
  },
  restore: { label: "Restore", text: "text-purple-500 dark:text-purple-400", badge: "bg-purple-500/20", icon: RotateCcw, filterLabel: "Restore" },
  migration: { label: "Migration", text: "text-amber-700 dark:text-orange-400", badge: "bg-orange-500/20", icon: ArrowLeftRight, filterLabel: "Migration" },
};

const DEFAULT_STYLE: CommitKindStyle = { label: "Commit", text: "text-gray-500 dark:text-gray-400", badge: "bg-gray-500/20", icon: CircleCheck };

/** The style of a kind; an unknown or missing kind gets the plain "Commit" row. */
export function commitKindStyle(kind: string | null | undefined): CommitKindStyle {
  if (typeof kind === "string" && Object.hasOwn(KIND_STYLES, kind)) {
    const { label, text, badge, icon } = KIND_STYLES[kind as CommitKind];
    return { label, text, badge, icon };
  }
  return DEFAULT_STYLE;
}

export interface KindFilterOption {
  value: CommitKind | "";
  label: string;
}

/** The kind filter's buttons: all types first, then every known kind in order. */
export const commitKindFilterOptions: KindFilterOption[] = [
  { value: "", label: "All Types" },
  ...(Object.keys(KIND_STYLES) as CommitKind[]).map((value) => ({ value, label: KIND_STYLES[value].filterLabel })),
];

export const laneColors = ["#3b82f6", "#10b981", "#f59e0b", "#8b5cf6", "#ef4444", "#06b6d4", "#ec4899", "#84cc16"] as const;

export function laneColor(index: number): string {
  return laneColors[index % laneColors.length];
}

/** The text on a pill filled with a lane colour ("#rrggbb"): white where it reads at 3:1, else black. */
export function textOnLane(colour: string): "#fff" | "#000" {
  const [r, g, b] = [1, 3, 5].map((at) => {
    const v = parseInt(colour.slice(at, at + 2), 16) / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return 1.05 / (luminance + 0.05) >= 3 ? "#fff" : "#000";
}

/** Commits without a component share one lane under this key. */
const UNKNOWN_LANE = "unknown";

export function laneKey(commit: Commit): string {
  return commit.component?.id || UNKNOWN_LANE;
}

/** Lane index per component key, numbered in order of first appearance in the list. */
export function buildLaneMap(commits: readonly Commit[]): Map<string, number> {
  const lanes = new Map<string, number>();
  for (const commit of commits) {
    const key = laneKey(commit);
    if (!lanes.has(key)) lanes.set(key, lanes.size);
  }
  return lanes;
}

export function commitLaneColor(commit: Commit, lanes: Map<string, number>): string {
  return laneColor(lanes.get(laneKey(commit)) ?? 0);
}

export interface ComponentName {
  id: string;
  name: string;
}

/** One entry per distinct component, in order of first appearance; commits without one add none. */
export function componentNames(commits: readonly Commit[]): ComponentName[] {
  const seen = new Map<string, string>();
  for (const commit of commits) {
    const id = commit.component?.id;
    if (id && !seen.has(id)) seen.set(id, commit.component?.name ?? "");
  }
  return [...seen].map(([id, name]) => ({ id, name }));
}

/** "v" and every digit of the version number, big integers included. */
export function versionLabel(versionNo: bigint | number | null | undefined): string {
  return `v${versionNo ?? ""}`;
}

/** Short relative time, "just now" for the future too; a year here is 12 months of 30 days. */
export function formatRelativeTime(time: Date | string | number, now: number = Date.now()): string {
  const seconds = Math.floor((now - new Date(time).getTime()) / 1000);
  if (!(seconds >= 60)) return "just now";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d ago`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${months}mo ago`;
  return `${Math.floor(months / 12)}y ago`;
}
