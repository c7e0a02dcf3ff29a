// Records as the procedures answer them. Kept free of runtime imports so the
// front end can type-check against the router without Node's types.

export const COMMIT_KINDS = [
  "baseline",
  "manual",
  "auto_backup",
  "auto_backup_drift",
  "restore",
  "migration",
] as const;
export type CommitKind = (typeof COMMIT_KINDS)[number];

export const DEVICE_KINDS = ["plc", "hmi", "robot"] as const;
export type ImportDeviceKind = (typeof DEVICE_KINDS)[number];

export const DRIFT_ACKNOWLEDGED_TAG = "drift:acknowledged";
export const REASON_TAG_PREFIX = "reason: ";

export interface AuthUser {
  id: string;
  name: string;
  displayName: string;
  email: string;
  roles: string[];
}

export interface UserRef {
  id: string;
  displayName: string;
}

export interface ReviewerRef extends UserRef {
  email: string;
}

export interface MachineRef {
  id: string;
  name: string;
  code: string;
}

export interface Device {
  id: string;
  kind: string;
  name: string;
  vendor: string | null;
  model: string | null;
  ipAddress: string | null;
}

export interface DeviceWithMachine extends Device {
  machine: MachineRef;
}

export interface MachineNode {
  id: string;
  name: string;
  code: string;
  status: string;
  devices: Device[];
}

export interface Cell {
  id: string;
  name: string;
  machines: MachineNode[];
}

export interface Line {
  id: string;
  code: string;
  name: string;
  cells: Cell[];
}

export interface Plant {
  id: string;
  code: string;
  name: string;
  country: string;
  lines: Line[];
}

export interface MachineListItem {
  id: string;
  name: string;
  code: string;
  status: string;
  hasDrift: boolean;
}

export interface MachineDetail {
  id: string;
  name: string;
  code: string;
  status: string;
  cell: {
    id: string;
    name: string;
    line: {
      id: string;
      code: string;
      name: string;
      plant: { id: string; code: string; name: string; country: string };
    };
  };
  devices: Device[];
}

export interface ImportTarget {
  machineId: string;
  deviceId: string;
  componentId: string;
  createdMachine: boolean;
}

export interface DemoImportResult {
  created: boolean;
  machineCount: number;
}

export interface Component {
  id: string;
  name: string;
  kind: string;
  device: DeviceWithMachine;
  headCommit: { id: string; versionNo: bigint; committedAt: Date } | null;
  lockUser: UserRef | null;
  lockedAt: Date | null;
}

export interface CheckoutResult {
  componentId: string;
  lockUser: UserRef;
  lockedAt: Date;
}

export interface NewCommit {
  commitId: string;
  versionNo: bigint;
}

export interface ChangeRequest {
  id: string;
  externalId: string | null;
  title: string;
  status: string;
  machineId: string;
  createdAt: Date;
}

/** What every commit record carries, in a history's list and on its own. */
interface CommitBase {
  id: string;
  versionNo: bigint;
  message: string;
  kind: CommitKind;
  committedAt: Date;
  treeSha: string;
  author: UserRef | null;
  reviewer: UserRef | null;
}

export interface CommitListItem extends CommitBase {
  component: { id: string; name: string };
}

export interface CommitDetail extends CommitBase {
  component: { id: string; name: string; kind: string; device: DeviceWithMachine };
  parentCommit: { id: string; versionNo: bigint; treeSha: string } | null;
  tags: { name: string; createdAt: Date }[];
  crCommits: { changeRequest: ChangeRequest }[];
  signatures: { roleCode: string; signedAt: Date; user: UserRef | null }[];
  files: { path: string; sha: string; size: number }[];
}

export interface AcknowledgeResult {
  commitId: string;
  tags: string[];
}

export type FileStatus = "added" | "removed" | "modified";

export interface FileChange {
  path: string;
  status: FileStatus;
  oldSha: string | null;
  newSha: string | null;
}

export interface CompareResult {
  fromTreeSha: string;
  toTreeSha: string;
  files: FileChange[];
  stats: { added: number; modified: number; removed: number };
}

export interface BlobContent {
  sha: string;
  size: number;
  content: string;
}

export interface SemanticChange {
  description: string;
  dangerous: boolean;
}

export interface SemanticDiff {
  path: string;
  changes: SemanticChange[];
}

export interface CheckInFile {
  path: string;
  content: string;
}
