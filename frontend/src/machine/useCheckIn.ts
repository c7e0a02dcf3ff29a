// The check-in flow behind its dialog: the opening's reads (the draft and the working folder),
// the draft's autosave, and the check-in itself, whose outcome outlives the dialog.
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { rpcApi } from "../auth/rpcApi";
import { deleteDraft, loadDraft, saveDraft, type CheckInDraft } from "./drafts";
import { readWorkingFiles, type CheckInFile } from "./workingFolder";

export const autosaveDelayMs = 500;

const emptyDraft: CheckInDraft = { message: "", crId: "", reviewerId: "" };

// Open dialogs told of a successful check-in of their component, which has removed its draft.
const checkedInListeners = new Set<(componentId: string) => void>();

export interface CheckInTarget {
  componentId: string;
  componentName: string;
  machineId: string;
  currentUserId: string | undefined;
  onSuccess(): void;
}

export function useCheckIn({ componentId, componentName, machineId, currentUserId, onSuccess }: CheckInTarget) {
  const [form, setForm] = useState<CheckInDraft>(emptyDraft);
  const [draftLoaded, setDraftLoaded] = useState(false);
  const [files, setFiles] = useState<CheckInFile[]>([]);
  const [filesLoading, setFilesLoading] = useState(true);
  const [filesError, setFilesError] = useState<string | undefined>();

  const changeRequests = rpcApi.cr.listByMachine.useQuery({ machineId, activeOnly: true });
  const reviewers = rpcApi.catalog.listReviewers.useQuery(
    { excludeUserId: currentUserId },
    { enabled: currentUserId !== undefined },
  );

  // Another component's files are read anew.
  const [filesOf, setFilesOf] = useState({ componentName, componentId });
  if (filesOf.componentName !== componentName || filesOf.componentId !== componentId) {
    setFilesOf({ componentName, componentId });
    setFilesLoading(true);
  }

  // The two reads of the opening, side by side.
  useEffect(() => {
    let live = true;
    readWorkingFiles(componentName, componentId)
      .then(
        (found) => live && setFiles(found),
        (failure) => {
          console.error("Failed to read working files", failure);
          if (live) setFilesError("Could not read working directory");
        },
      )
      .finally(() => live && setFilesLoading(false));
    return () => {
      live = false;
    };
  }, [componentName, componentId]);

  // A check-in of this component that succeeds while the dialog is open (one sent from an earlier
  // opening) has removed the draft: a read still under way may bring the old one back, so it
  // counts only when no success came in between.
  const checkedInWhileOpen = useRef(false);
  useEffect(() => {
    let live = true;
    loadDraft(componentId)
      .then(
        (draft) => live && !checkedInWhileOpen.current && draft && setForm(draft),
        (failure) => console.error("Failed to load draft", failure),
      )
      .finally(() => live && setDraftLoaded(true));
    return () => {
      live = false;
    };
  }, [componentId]);

  // The autosave still waiting: cancelled by a newer change or a successful check-in, saved at
  // once when the dialog closes so the last half second of typing is kept.
  const pendingSave = useRef<{ cancel(): void; flush(): void } | undefined>(undefined);
  useEffect(() => {
    if (!draftLoaded) {
      pendingSave.current = undefined;
      return;
    }
    const draft = { message: form.message, crId: form.crId, reviewerId: form.reviewerId };
    const save = () => {
      pendingSave.current = undefined;
      saveDraft(componentId, draft).catch(() => {});
    };
    const timer = setTimeout(save, autosaveDelayMs);
    pendingSave.current = {
      cancel: () => clearTimeout(timer),
      flush() {
        clearTimeout(timer);
        save();
      },
    };
    return () => clearTimeout(timer);
  }, [form.message, form.crId, form.reviewerId, componentId, draftLoaded]);
  useEffect(() => () => pendingSave.current?.flush(), []);

  useEffect(() => {
    const listener = (checkedIn: string) => {
      if (checkedIn !== componentId) return;
      checkedInWhileOpen.current = true;
      pendingSave.current?.cancel();
      pendingSave.current = undefined;
      setForm(emptyDraft);
    };
    checkedInListeners.add(listener);
    return () => {
      checkedInListeners.delete(listener);
    };
  }, [componentId]);

  const checkin = rpcApi.component.checkin.useMutation({
    // Callbacks of the mutation itself: they still run when the dialog has closed first.
    onSuccess(result, sent) {
      pendingSave.current?.cancel();
      pendingSave.current = undefined;
      checkedInListeners.forEach((listener) => listener(sent.componentId));
      deleteDraft(sent.componentId).catch(() => {});
      toast.success("Check-in complete", {
        description: `Version ${String(result.versionNo)} committed (${sent.files?.length ?? 0} files uploaded)`,
      });
      onSuccess();
    },
    onError(error) {
      toast.error("Check-in failed", { description: error.message });
    },
  });

  const message = form.message.trim();
  // The files go with the check-in, so it waits for the working folder's read (a failed read
  // still allows one without files).
  const canSubmit = message !== "" && form.crId !== "" && !filesLoading && !checkin.isPending;

  function submit() {
    if (!canSubmit) return;
    checkin.mutate({
      componentId,
      message,
      crId: form.crId,
      reviewerId: form.reviewerId === "" ? undefined : form.reviewerId,
      files: files.length === 0 ? undefined : files,
    });
  }

  const set = (field: keyof CheckInDraft) => (value: string) => setForm((current) => ({ ...current, [field]: value }));

  return {
    form,
    set,
    files,
    filesLoading,
    filesError,
    changeRequests: changeRequests.data,
    reviewers: reviewers.data,
    canSubmit,
    submit,
    pending: checkin.isPending,
    error: checkin.error?.message,
  };
}
