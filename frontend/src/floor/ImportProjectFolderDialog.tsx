import { useRef, type ChangeEvent } from "react";
import { FolderOpen, Upload } from "lucide-react";
import { DEVICE_KINDS, type DeviceKind } from "./importFolder";
import { useProjectImport } from "./useProjectImport";
import { ModalFrame } from "../shared/ModalFrame";
import { Select } from "../shared/Select";

const primaryButton =
  "flex items-center justify-center gap-2 rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground transition-colors hover:bg-primary/90 disabled:opacity-50";
const fieldLabel = "mb-1.5 block text-sm font-medium";
const field =
  "w-full rounded-md border border-input bg-background px-3 py-2 text-sm text-foreground outline-none transition-colors focus:border-primary";

// The web view's own directory chooser; not in React's attribute types.
const directoryInput = { webkitdirectory: "", directory: "" } as Record<string, string>;

export function ImportProjectFolderDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const folderInputRef = useRef<HTMLInputElement>(null);
  const flow = useProjectImport(onOpenChange, () => folderInputRef.current?.click());
  const { fileCount: count, folderName, machineName, deviceKind, importError, pickError, canImport } = flow;

  function onFolderInputChange(event: ChangeEvent<HTMLInputElement>) {
    const files = Array.from(event.target.files ?? []);
    // Lets the same folder be chosen again later.
    event.target.value = "";
    flow.takeChosenFiles(files);
  }

  if (!open) return null;

  return (
    <ModalFrame
      title="Import Project Folder"
      onClose={flow.close}
      onBackdropClick={flow.close}
      backdropClassName="bg-black/60"
      panelClassName="max-w-md gap-4 rounded-lg p-6"
    >
      {flow.step === "select" && (
        <div className="flex flex-col gap-4">
          <div>
            <label htmlFor="import-folder" className={fieldLabel}>
              Project Folder
            </label>
            <input
              ref={folderInputRef}
              type="file"
              multiple
              hidden
              {...directoryInput}
              data-testid="import-folder-input"
              onChange={onFolderInputChange}
            />
            <button
              id="import-folder"
              type="button"
              className="flex w-full items-center gap-2 rounded-md border border-dashed border-border px-4 py-3 text-sm text-muted-foreground transition-colors hover:border-primary hover:text-foreground"
              onClick={() => void flow.chooseFolder()}
            >
              <FolderOpen className="h-4 w-4 shrink-0" aria-hidden="true" />
              <span className="truncate">{count > 0 ? `${folderName} — ${count} files` : "Choose folder..."}</span>
            </button>
            {pickError !== "" && (
              <p role="alert" className="mt-1.5 text-sm break-words text-red-600 dark:text-red-400">
                {pickError}
              </p>
            )}
          </div>
          <div>
            <label htmlFor="import-machine-name" className={fieldLabel}>
              Machine Name
            </label>
            <input
              id="import-machine-name"
              type="text"
              className={field}
              placeholder="e.g. M01-AirbagWelder"
              value={machineName}
              onChange={(event) => flow.setMachineName(event.target.value)}
            />
          </div>
          <div>
            <label htmlFor="import-device-kind" className={fieldLabel}>
              Device Type
            </label>
            {/* The opened list of choices is dark in both themes. */}
            <Select id="import-device-kind" value={deviceKind} onChange={(value) => flow.setDeviceKind(value as DeviceKind)} darkChoices>
              {DEVICE_KINDS.map((kind) => (
                <option key={kind.value} value={kind.value}>
                  {kind.label}
                </option>
              ))}
            </Select>
          </div>
          <button type="button" className={`${primaryButton} w-full`} disabled={!canImport} onClick={() => void flow.startImport()}>
            <Upload className="h-4 w-4 shrink-0" aria-hidden="true" />
            {count > 0 ? `Import ${count} files` : "Import"}
          </button>
        </div>
      )}

      {flow.step === "uploading" && (
        <div className="flex flex-col items-center py-8">
          <div className="h-8 w-8 animate-spin rounded-full border-2 border-primary border-t-transparent" aria-hidden="true" />
          <p className="mt-3 text-sm text-muted-foreground">Uploading {count} files...</p>
        </div>
      )}

      {flow.step === "done" && flow.result && (
        <div className="flex flex-col items-center text-center">
          <div className="flex h-12 w-12 items-center justify-center rounded-full bg-emerald-500/20">
            <Upload className="h-6 w-6 text-emerald-400" aria-hidden="true" />
          </div>
          <p className="mt-3 font-medium text-card-foreground">Import complete</p>
          <p className="mt-1 text-sm text-muted-foreground">
            {flow.result.fileCount} files imported
            {flow.result.versionNo != null && ` — version ${flow.result.versionNo}`}
          </p>
          <button type="button" className={`${primaryButton} mt-4`} onClick={flow.close}>
            Done
          </button>
        </div>
      )}

      {flow.step === "error" && (
        <div className="flex flex-col items-center text-center">
          <p className="text-sm text-red-600 dark:text-red-400">{importError}</p>
          <button
            type="button"
            className="mt-4 rounded-md border border-border bg-background px-4 py-2 text-sm font-medium transition-colors hover:bg-accent hover:text-accent-foreground"
            onClick={flow.tryAgain}
          >
            Try again
          </button>
        </div>
      )}
    </ModalFrame>
  );
}
