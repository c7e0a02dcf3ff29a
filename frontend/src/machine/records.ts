// The server's records as the machine workspace reads them; other fields are ignored.
import type { Device } from "../floor/catalog";

export interface UserRef {
  id: string;
  displayName: string;
}

export interface ReviewerRef extends UserRef {
  email: string;
}

export type { Device } from "../floor/catalog";

export interface Component {
  id: string;
  name: string;
  kind: string;
  device: Device & { machine: { id: string } };
  /** The version number may travel as a big integer. */
  headCommit: { versionNo: number | bigint } | null;
  lockUser: UserRef | null;
}

export interface ChangeRequest {
  id: string;
  externalId?: string | null;
  title: string;
}

/** A change request as a choice list names it: its external id or the id's start, then the title. */
export function changeRequestLabel(cr: ChangeRequest): string {
  return `${cr.externalId ?? cr.id.slice(0, 8)} — ${cr.title}`;
}
