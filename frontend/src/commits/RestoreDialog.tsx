import { useState } from "react";
import { RotateCcw } from "lucide-react";
import { rpcApi } from "../auth/rpcApi";
import { changeRequestLabel } from "../shared/records";
import { ModalFooter, ModalFrame } from "../shared/ModalFrame";
import { Select } from "../shared/Select";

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
      <ModalFooter
        error={restore.isPending ? undefined : restore.error?.message}
        onCancel={onClose}
        submitIcon={RotateCcw}
        submitLabel={restore.isPending ? "Restoring..." : "Restore"}
        submitDisabled={crId === "" || restore.isPending}
        onSubmit={() => restore.mutate({ commitId, crId })}
      />
    </ModalFrame>
  );
}
