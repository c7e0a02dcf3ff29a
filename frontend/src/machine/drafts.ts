// Unsent check-in forms, one per component id, in drafts.json.
import { Store } from "../native/store";

export interface CheckInDraft {
  message: string;
  crId: string;
  reviewerId: string;
}

// Opened by the first draft operation of the run and kept; a failed opening stays failed, so
// every later operation reports the same text.
let draftsStore: Promise<Store> | undefined;

function drafts(): Promise<Store> {
  draftsStore ??= Store.load("drafts.json");
  return draftsStore;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

/** Stores the draft, or removes its key when all three fields are empty; saves at once. */
export async function saveDraft(componentId: string, draft: CheckInDraft): Promise<void> {
  const store = await drafts();
  const { message, crId, reviewerId } = draft;
  if (message === "" && crId === "" && reviewerId === "") await store.delete(componentId);
  else await store.set(componentId, { message, crId, reviewerId });
  await store.save();
}

/** The stored draft (a missing or non-text member reads as empty), or undefined. */
export async function loadDraft(componentId: string): Promise<CheckInDraft | undefined> {
  const stored = await (await drafts()).get<unknown>(componentId);
  if (stored === undefined) return undefined;
  const fields = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  return { message: text(fields.message), crId: text(fields.crId), reviewerId: text(fields.reviewerId) };
}

export async function deleteDraft(componentId: string): Promise<void> {
  const store = await drafts();
  await store.delete(componentId);
  await store.save();
}
