import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { Eye, FileText, LoaderCircle, TriangleAlert, Upload } from "lucide-react";
import { toast } from "sonner";
import { rpcApi } from "../auth/rpcApi";
import { deleteDraft, loadDraft, saveDraft, type CheckInDraft } from "./drafts";
import { changeRequestLabel } from "./records";
import { readWorkingFiles, type CheckInFile } from "./workingFolder";
import { ModalFooter, ModalFrame } from "../app/ModalFrame";
import { fieldClass, Select } from "../app/Select";

export interface CheckInDialogProps {
  componentId: string;
  componentName: string;
  machineId: string;
  currentUserId: string | undefined;
  onClose(): void;
  onSuccess(): void;
}

export const autosaveDelayMs = 500;

/** A length in UTF-16 code units: "<n> B" below 1024, else kilobytes to one decimal, half up. */
export function formatFileSize(units: number): string {
  if (units < 1024) return `${units} B`;
  return `${(Math.round((units * 10) / 1024) / 10).toFixed(1)} KB`;
}

const emptyDraft: CheckInDraft = { message: "", crId: "", reviewerId: "" };

const warningBox = "flex items-start gap-2 rounded-md border border-yellow-500/30 bg-yellow-500/10 p-3 text-sm";
const errorBox = "flex items-start gap-2 rounded-md border border-destructive/30 bg-destructive/10 p-3 text-sm text-destructive";
// The text area draws itself (scroll bars, caret) in the page's theme only when told its colour scheme.
const textAreaClass = `${fieldClass} dark:[color-scheme:dark]`;

// Open dialogs told of a successful check-in of their component, which has removed its draft.
const checkedInListeners = new Set<(componentId: string) => void>();

function Field({ label, htmlFor, children }: { label: ReactNode; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      {htmlFor ? (
        <label htmlFor={htmlFor} className="text-sm font-medium">
          {label}
        </label>
      ) : (
        <span className="text-sm font-medium">{label}</span>
      )}
      {children}
    </div>
  );
}

export function CheckInDialog({ componentId, componentName, machineId, currentUserId, onClose, onSuccess }: CheckInDialogProps) {
  const ids = useId();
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

  // The two reads of the opening, side by side.
  useEffect(() => {
    let live = true;
    setFilesLoading(true);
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
  const crList = changeRequests.data;

  let fileBlock: ReactNode;
  if (filesLoading)
    fileBlock = (
      <div className="flex items-center gap-2 rounded-md border border-border bg-muted/30 p-3 text-sm text-muted-foreground">
        <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />
        Reading working directory...
      </div>
    );
  else if (filesError !== undefined)
    fileBlock = (
      <div className={errorBox}>
        <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
        {filesError}
      </div>
    );
  else if (files.length === 0)
    fileBlock = (
      <div className={`${warningBox} text-yellow-700 dark:text-yellow-600`}>
        <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
        No files found in working directory
      </div>
    );
  else
    fileBlock = (
      <ul aria-label="Files to upload" className="max-h-32 divide-y divide-border overflow-y-auto rounded-md border border-border">
        {files.map((file) => (
          <li key={file.path} className="flex items-center justify-between gap-3 px-3 py-1.5 text-sm">
            <span className="flex min-w-0 items-center gap-2">
              <FileText className="h-3.5 w-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
              <span className="truncate">{file.path}</span>
            </span>
            <span className="shrink-0 text-xs text-muted-foreground">{formatFileSize(file.content.length)}</span>
          </li>
        ))}
      </ul>
    );

  return (
    <ModalFrame
      title={`Check In — ${componentName}`}
      onClose={onClose}
      onEscape={onClose}
      backdropClassName="bg-black/50"
      panelClassName="max-w-md gap-4 rounded-xl p-6"
    >
      <Field
        htmlFor={crList?.length === 0 ? undefined : `${ids}-cr`}
        label={
          <>
            Change Request <span className="text-destructive">*</span>
          </>
        }
      >
        {crList?.length === 0 ? (
          <div className={`${warningBox} text-yellow-700 dark:text-yellow-400`}>
            <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
            No open change requests for this machine. Create a CR before checking in.
          </div>
        ) : (
          <Select id={`${ids}-cr`} value={form.crId} onChange={set("crId")}>
            <option value="">— Select a change request —</option>
            {crList?.map((cr) => (
              <option key={cr.id} value={cr.id}>
                {changeRequestLabel(cr)}
              </option>
            ))}
          </Select>
        )}
      </Field>

      <Field htmlFor={`${ids}-reviewer`} label="Peer Reviewer (optional)">
        <Select id={`${ids}-reviewer`} value={form.reviewerId} onChange={set("reviewerId")}>
          <option value="">No reviewer</option>
          {reviewers.data?.map((reviewer) => (
            <option key={reviewer.id} value={reviewer.id}>
              {reviewer.displayName} ({reviewer.email})
            </option>
          ))}
        </Select>
        {form.reviewerId !== "" && (
          <p className="flex items-center gap-1 text-xs text-yellow-700 dark:text-yellow-600">
            <Eye className="h-3.5 w-3.5" aria-hidden="true" />
            This commit will require peer review
          </p>
        )}
      </Field>

      <Field label="Files to upload">{fileBlock}</Field>

      <Field htmlFor={`${ids}-message`} label="Commit Message">
        <textarea
          id={`${ids}-message`}
          rows={3}
          className={textAreaClass}
          placeholder="Describe the changes made..."
          value={form.message}
          onChange={(e) => set("message")(e.target.value)}
        />
      </Field>

      <ModalFooter
        error={checkin.error?.message}
        onCancel={onClose}
        submitIcon={Upload}
        submitLabel={checkin.isPending ? "Submitting..." : "Submit Check-in"}
        submitDisabled={!canSubmit}
        onSubmit={submit}
      />
    </ModalFrame>
  );
}
