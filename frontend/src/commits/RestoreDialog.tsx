import { useState } from "react";
import { RotateCcw } from "lucide-react";
import { rpcApi } from "../auth/rpcApi";
import { changeRequestLabel } from "../machine/records";
import { DialogCloseButton } from "../app/DialogCloseButton";

export interface RestoreDialogProps {
  commitId: string;
  machineId: string | undefined;
  onClose: () => void;
  onSuccess: (newCommitId: string) => void;
}

/** Restores a commit's tree as a new commit under a change request; only its own buttons close it. */
export function RestoreDialog({ commitId, machineId, onClose, onSuccess }: RestoreDialogProps) {
  const [crId, setCrId] = useState("");
  const changeRequests = rpcApi.cr.listByMachine.useQuery(
    { machineId: machineId ?? "", activeOnly: true },
    { enabled: !!machineId },
  );
  const restore = rpcApi.commit.restore.useMutation({ onSuccess: (answer) => onSuccess(answer.commitId) });
  const options = machineId ? (changeRequests.data ?? []) : [];

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="restore-title"
        className="w-full max-w-sm rounded-lg border border-border bg-card p-5 text-card-foreground shadow-lg"
      >
        <div className="mb-2 flex items-center justify-between">
          <h2 id="restore-title" className="text-lg font-semibold">
            Restore Commit
          </h2>
          <DialogCloseButton onClick={onClose} />
        </div>
        <p className="mb-4 text-sm text-muted-foreground">
          This will create a new commit that restores the tree to this version. Select a Change Request to link it to.
        </p>
        <label htmlFor="restore-cr" className="mb-1 block text-sm font-medium">
          Change Request
        </label>
        <select
          id="restore-cr"
          value={crId}
          onChange={(event) => setCrId(event.target.value)}
          className="mb-4 w-full rounded-md border border-input bg-background px-3 py-2 text-sm focus:outline-none focus:ring-2 focus:ring-ring"
        >
          <option value="">Select a CR...</option>
          {options.map((cr) => (
            <option key={cr.id} value={cr.id}>
              {changeRequestLabel(cr)}
            </option>
          ))}
        </select>
        {restore.error && !restore.isPending && (
          <p role="alert" className="mb-4 rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive">
            {restore.error.message}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button
            type="button"
            className="rounded-md border border-border px-4 py-2 text-sm transition-colors hover:bg-accent hover:text-accent-foreground"
            onClick={onClose}
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={crId === "" || restore.isPending}
            className="inline-flex items-center gap-1.5 rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground transition-colors hover:bg-primary/90 disabled:opacity-50"
            onClick={() => restore.mutate({ commitId, crId })}
          >
            <RotateCcw className="h-4 w-4" aria-hidden="true" />
            {restore.isPending ? "Restoring..." : "Restore"}
          </button>
        </div>
      </div>
    </div>
  );
}
