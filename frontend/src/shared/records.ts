// The server's records as the machine workspace reads them; other fields are ignored.
import type { Device } from "./catalog";

export interface UserRef {
  id: string;
  displayName: string;
}

export interface ReviewerRef extends UserRef {
  email: string;
}

export type { Device } from "./catalog";

export interface Component {
  id: string;
  name: string;
  kind: string;
  device: Device & { machine: { id: string } };
  /** The version number may travel as a big integer. */
  headCommit: { versionNo: number | bigint } | null;
  /** Null, or left out, while nobody holds the edit lock. */
  lockUser?: UserRef | null;
}

export interface ChangeRequest {
  id: string;
  externalId?: string | null;
  title: string;
}

/** A change request's short label: its external id or the id's start. */
export function changeRequestShortLabel(cr: Pick<ChangeRequest, "id" | "externalId">): string {
  return cr.externalId ?? cr.id.slice(0, 8);
}

/** A change request as a choice list names it: its short label, then the title. */
export function changeRequestLabel(cr: ChangeRequest): string {
  return `${changeRequestShortLabel(cr)} — ${cr.title}`;
}
