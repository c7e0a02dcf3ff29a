import { useId, type ReactNode } from "react";
import { Eye, FileText, LoaderCircle, TriangleAlert, Upload } from "lucide-react";
import { changeRequestLabel } from "../shared/records";
import { useCheckIn } from "./useCheckIn";
import { ModalFooter, ModalFrame } from "../shared/ModalFrame";
import { fieldClass, Select } from "../shared/Select";

export interface CheckInDialogProps {
  componentId: string;
  componentName: string;
  machineId: string;
  currentUserId: string | undefined;
  onClose(): void;
  onSuccess(): void;
}

/** A length in UTF-16 code units: "<n> B" below 1024, else kilobytes to one decimal, half up. */
export function formatFileSize(units: number): string {
  if (units < 1024) return `${units} B`;
  return `${(Math.round((units * 10) / 1024) / 10).toFixed(1)} KB`;
}

const warningBox = "flex items-start gap-2 rounded-md border border-yellow-500/30 bg-yellow-500/10 p-3 text-sm";
const errorBox = "flex items-start gap-2 rounded-md border border-destructive/30 bg-destructive/10 p-3 text-sm text-destructive";
// The text area draws itself (scroll bars, caret) in the page's theme only when told its colour scheme.
const textAreaClass = `${fieldClass} dark:[color-scheme:dark]`;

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
  const flow = useCheckIn({ componentId, componentName, machineId, currentUserId, onSuccess });
  const { form, set, files, filesLoading, filesError } = flow;
  const crList = flow.changeRequests;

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
          {flow.reviewers?.map((reviewer) => (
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
        error={flow.error}
        onCancel={onClose}
        submitIcon={Upload}
        submitLabel={flow.pending ? "Submitting..." : "Submit Check-in"}
        submitDisabled={!flow.canSubmit}
        onSubmit={flow.submit}
      />
    </ModalFrame>
  );
}
