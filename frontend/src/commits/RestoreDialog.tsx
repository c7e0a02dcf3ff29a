import { useState } from "react";
import { RotateCcw } from "lucide-react";
import { rpcApi } from "../auth/rpcApi";
import { changeRequestLabel } from "../machine/records";
import { ModalFrame } from "../app/ModalFrame";
import { Select } from "../app/Select";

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
    <ModalFrame title="Restore Commit" onClose={onClose} backdropClassName="bg-black/50" panelClassName="max-w-sm gap-4 rounded-lg p-5">
      <p className="-mt-2 text-sm text-muted-foreground">
        This will create a new commit that restores the tree to this version. Select a Change Request to link it to.
      </p>
      <div className="flex flex-col gap-1">
        <label htmlFor="restore-cr" className="text-sm font-medium">
          Change Request
        </label>
        <Select id="restore-cr" value={crId} onChange={setCrId}>
          <option value="">Select a CR...</option>
          {options.map((cr) => (
            <option key={cr.id} value={cr.id}>
              {changeRequestLabel(cr)}
            </option>
          ))}
        </Select>
      </div>
      {restore.error && !restore.isPending && (
        <p role="alert" className="rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive">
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
    </ModalFrame>
  );
}
