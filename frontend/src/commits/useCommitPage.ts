// The commit page's state and actions: the commit, the drift acknowledgement's form and its
// sending, and the restore dialog, each bound to the commit it was started on.
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { rpcApi } from "../auth/rpcApi";
import { DRIFT_ACKNOWLEDGED_TAG, DRIFT_KIND, REASON_TAG_PREFIX, versionLabel, type Commit } from "./vocabulary";

export interface DriftState {
  drift: boolean;
  acknowledged: boolean;
  /** The acknowledged reason, from the first "reason: " tag of a drift commit. */
  reason: string | undefined;
}

export function driftState(commit: Pick<Commit, "kind" | "tags">): DriftState {
  const drift = commit.kind === DRIFT_KIND;
  // A tag without a name is skipped, never a fault.
  const names = (commit.tags ?? []).flatMap((tag) => (typeof tag?.name === "string" ? [tag.name] : []));
  const reasonTag = drift ? names.find((name) => name.startsWith(REASON_TAG_PREFIX)) : undefined;
  return {
    drift,
    acknowledged: drift && names.includes(DRIFT_ACKNOWLEDGED_TAG),
    reason: reasonTag?.slice(REASON_TAG_PREFIX.length),
  };
}

/** A reason counts only when it holds more than white space; it is sent trimmed. */
export function acknowledgementReason(text: string): string | undefined {
  const reason = text.trim();
  return reason === "" ? undefined : reason;
}

export function useCommitPage(id: string) {
  const navigate = useNavigate();
  const utils = rpcApi.useUtils();

  // Kept while moving between commits: the page stays mounted and only `id` changes.
  const [formOpen, setFormOpen] = useState(false);
  const [reasonText, setReasonText] = useState("");
  // The commit the restore dialog was opened on: moving to another commit closes it, so that it
  // never restores a commit other than the one it was opened on.
  const [restoreFor, setRestoreFor] = useState<string | undefined>();
  if (restoreFor !== undefined && restoreFor !== id) setRestoreFor(undefined);
  const reasonField = useRef<HTMLTextAreaElement>(null);
  // The commit a restore made: its page takes the focus once shown, since the dialog's opener is gone.
  const restoredId = useRef<string | undefined>(undefined);
  const heading = useRef<HTMLHeadingElement>(null);
  const focusTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(focusTimer.current), []);

  const query = rpcApi.commit.get.useQuery({ id }, { enabled: id !== "" });
  const commit = query.data as Commit | undefined;

  // An acknowledgement belongs to the commit it was sent for, though the user may have moved on.
  const shownId = useRef(id);
  useEffect(() => {
    shownId.current = id;
  }, [id]);
  const [acknowledging, setAcknowledging] = useState<ReadonlySet<string>>(() => new Set());

  const acknowledge = rpcApi.commit.acknowledgeDrift.useMutation({
    onMutate: (sent) => setAcknowledging((ids) => new Set(ids).add(sent.commitId)),
    onSuccess: (_answer, sent) => {
      toast.success("Drift acknowledged");
      if (sent.commitId === shownId.current) {
        setFormOpen(false);
        setReasonText("");
      }
      void utils.commit.get.invalidate({ id: sent.commitId });
    },
    onError: (error) => {
      toast.error(error.message);
    },
    onSettled: (_answer, _error, sent) =>
      setAcknowledging((ids) => new Set([...ids].filter((other) => other !== sent.commitId))),
  });
  const saving = acknowledging.has(id);

  useEffect(() => {
    if (commit) document.title = `Commit ${versionLabel(commit.versionNo)} — quillBrace`;
  }, [commit]);
  useEffect(() => {
    if (!commit || restoredId.current !== id) return;
    restoredId.current = undefined;
    heading.current?.focus();
  }, [commit, id]);


  const reasonToSend = acknowledgementReason(reasonText);

  function openForm() {
    setFormOpen(true);
    clearTimeout(focusTimer.current);
    focusTimer.current = setTimeout(() => reasonField.current?.focus(), 50);
  }

  return {
    query,
    commit,
    formOpen,
    reasonText,
    setReasonText,
    reasonField,
    heading,
    saving,
    canAcknowledge: reasonToSend !== undefined && !saving,
    openForm,
    cancelForm() {
      setFormOpen(false);
      setReasonText("");
    },
    acknowledge() {
      if (reasonToSend !== undefined) acknowledge.mutate({ commitId: id, reason: reasonToSend });
    },
    restoreOpen: restoreFor === id,
    openRestore: () => setRestoreFor(id),
    closeRestore: () => setRestoreFor(undefined),
    restored(newId: string) {
      setRestoreFor(undefined);
      restoredId.current = newId;
      navigate(`/commits/${newId}`);
    },
  };
}
