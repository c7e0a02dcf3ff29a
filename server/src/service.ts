import type {
  AcknowledgeResult,
  AuthUser,
  BlobContent,
  ChangeRequest,
  CheckInFile,
  CheckoutResult,
  CommitDetail,
  CommitKind,
  CommitListItem,
  CompareResult,
  Component,
  DemoImportResult,
  ImportDeviceKind,
  ImportTarget,
  MachineDetail,
  MachineListItem,
  NewCommit,
  Plant,
  ReviewerRef,
  SemanticDiff,
} from "./types.js";

// What the router needs from storage, one interface per part of the API. The router only sees
// these, so its type (which the front end imports) does not pull in the database driver.
export interface VersionControlService {
  catalog: CatalogService;
  components: ComponentService;
  changeRequests: ChangeRequestService;
  commits: CommitService;
}

export interface CatalogService {
  listPlants(): Plant[];
  listMachines(): MachineListItem[];
  getMachine(id: string): MachineDetail;
  listReviewers(excludeUserId: string | undefined): ReviewerRef[];
  importDemoData(): DemoImportResult;
  createImportTarget(machineName: string, deviceKind: ImportDeviceKind): ImportTarget;
}

export interface ComponentService {
  listComponents(): Component[];
  checkout(user: AuthUser, componentId: string): CheckoutResult;
  checkin(
    user: AuthUser,
    input: {
      componentId: string;
      message: string;
      crId: string;
      reviewerId?: string | undefined;
      files?: CheckInFile[] | undefined;
    },
  ): NewCommit;
}

export interface ChangeRequestService {
  listChangeRequests(machineId: string, activeOnly: boolean): ChangeRequest[];
}

export interface CommitService {
  listCommits(machineId: string, limit: number, kind: CommitKind | undefined): { items: CommitListItem[] };
  getCommit(id: string): CommitDetail;
  acknowledgeDrift(user: AuthUser, commitId: string, reason: string): AcknowledgeResult;
  restore(user: AuthUser, commitId: string, crId: string): NewCommit;
  compare(fromId: string, toId: string): CompareResult;
  getBlobContent(sha: string): BlobContent;
  getSemanticDiff(oldSha: string | undefined, newSha: string | undefined, path: string): Promise<SemanticDiff>;
}
