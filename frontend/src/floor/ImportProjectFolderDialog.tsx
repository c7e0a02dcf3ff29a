import { useRef, useState, type ChangeEvent } from "react";
import { FolderOpen, Upload } from "lucide-react";
import { getApiBaseUrl } from "../auth/baseUrl";
import { rpcApi } from "../auth/rpcApi";
import { getToken } from "../auth/session";
import { open as openFolderPicker } from "../native/dialog";
import { platformFetch } from "../native/platformFetch";
import {
  buildUploadForm,
  DEVICE_KINDS,
  FolderListingError,
  folderNameOf,
  importFailureText,
  listingFailureText,
  readUploadAnswer,
  walkFolder,
  type DeviceKind,
  type ImportResult,
  type SelectedFile,
  type WalkedFile,
} from "./importFolder";
import { useInvalidateCatalog } from "./useInvalidateCatalog";
import { ModalFrame } from "../app/ModalFrame";
import { Select } from "../app/Select";

type ImportStep = "select" | "uploading" | "done" | "error";

/** How long the closing dialog keeps its fields before they are emptied. */
export const RESET_DELAY_MS = 200;

const primaryButton =
  "flex items-center justify-center gap-2 rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground transition-colors hover:bg-primary/90 disabled:opacity-50";
const fieldLabel = "mb-1.5 block text-sm font-medium";
const field =
  "w-full rounded-md border border-input bg-background px-3 py-2 text-sm text-foreground outline-none transition-colors focus:border-primary";

// The web view's own directory chooser; not in React's attribute types.
const directoryInput = { webkitdirectory: "", directory: "" } as Record<string, string>;

export function ImportProjectFolderDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const [selectedFiles, setSelectedFiles] = useState<SelectedFile[]>([]);
  const [folderName, setFolderName] = useState("");
  const [machineName, setMachineName] = useState("");
  const [deviceKind, setDeviceKind] = useState<DeviceKind>("plc");
  const [importStep, setImportStep] = useState<ImportStep>("select");
  const [importError, setImportError] = useState("");
  const [importResult, setImportResult] = useState<ImportResult | null>(null);
  const [walking, setWalking] = useState(false);
  const [pickError, setPickError] = useState("");
  const folderInputRef = useRef<HTMLInputElement>(null);
  const createImportTarget = rpcApi.catalog.createImportTarget.useMutation();
  const invalidateCatalog = useInvalidateCatalog();

  // Only the newest pick may land: a walk that a later pick replaced runs on, but its result is
  // dropped. `prefill` is the machine name that a pick still walking put in, which a later pick
  // may replace as if the field were empty.
  const latestPick = useRef({ seq: 0, prefill: undefined as string | undefined });
  const typedName = useRef(machineName);
  typedName.current = machineName;

  function resetForm() {
    setSelectedFiles([]);
    setFolderName("");
    setMachineName("");
    setDeviceKind("plc");
    setImportStep("select");
    setImportError("");
    setImportResult(null);
    setPickError("");
  }

  function closeDialog() {
    onOpenChange(false);
    // Never cancelled: reopening within the delay still gets an empty form.
    setTimeout(resetForm, RESET_DELAY_MS);
  }

  /**
   * Starts a pick that replaces every earlier one, taking the folder's name (when it has one) for
   * the label and for a machine name that is empty or still the prefill of a replaced pick.
   */
  function newPick(name: string | undefined, stillWalking: boolean): number {
    const replaceable = latestPick.current.prefill;
    const seq = latestPick.current.seq + 1;
    latestPick.current = { seq, prefill: undefined };
    setPickError("");
    setWalking(stillWalking);
    if (name === undefined) return seq;
    setFolderName(name);
    const typed = typedName.current;
    if (typed === "" || typed === replaceable) {
      setMachineName(name);
      if (stillWalking) latestPick.current.prefill = name;
    }
    return seq;
  }

  async function chooseFolder() {
    let path: unknown;
    try {
      path = await openFolderPicker({ directory: true, title: "Select Project Folder" });
    } catch {
      // No native picker (outside the shell): the web view's own chooser gets a chance.
      folderInputRef.current?.click();
      return;
    }
    if (typeof path !== "string" || path === "") {
      folderInputRef.current?.click();
      return;
    }
    const name = folderNameOf(path);
    const seq = newPick(name, true);
    // The earlier selection goes now, so the button never shows this name with another pick's files.
    setSelectedFiles([]);
    const files: WalkedFile[] = [];
    try {
      await walkFolder(path, "", files);
    } catch (failure) {
      if (seq !== latestPick.current.seq) return;
      setWalking(false);
      // The web view's chooser cannot come up any more (the click is long past): say why nothing
      // was selected, and take back the name this pick put in.
      setPickError(failure instanceof FolderListingError ? listingFailureText(name, failure) : importFailureText(failure));
      setFolderName("");
      const prefill = latestPick.current.prefill;
      if (prefill !== undefined) setMachineName((current) => (current === prefill ? "" : current));
      latestPick.current.prefill = undefined;
      return;
    }
    if (seq !== latestPick.current.seq) return;
    latestPick.current.prefill = undefined;
    setWalking(false);
    setSelectedFiles(files);
  }

  function onFolderInputChange(event: ChangeEvent<HTMLInputElement>) {
    const files = Array.from(event.target.files ?? []);
    // Lets the same folder be chosen again later.
    event.target.value = "";
    if (files.length === 0) return;
    const relative = files[0].webkitRelativePath;
    newPick(relative ? relative.split("/")[0] : undefined, false);
    setSelectedFiles(files);
  }

  async function startImport() {
    setImportStep("uploading");
    setImportError("");
    try {
      const target = await createImportTarget.mutateAsync({ machineName, deviceKind });
      const body = buildUploadForm(target.deviceId, machineName, selectedFiles);
      const token = await getToken();
      const base = await getApiBaseUrl();
      const response = await platformFetch(`${base}/api/agent/sync`, {
        method: "POST",
        headers: token ? { Authorization: `Bearer ${token}` } : {},
        body,
      });
      setImportResult(await readUploadAnswer(response));
      setImportStep("done");
      invalidateCatalog();
    } catch (failure) {
      setImportError(importFailureText(failure));
      setImportStep("error");
    }
  }

  if (!open) return null;

  const count = selectedFiles.length;
  const canImport = count > 0 && !walking && machineName.trim() !== "";
  return (
    <ModalFrame
      title="Import Project Folder"
      onClose={closeDialog}
      onBackdropClick={closeDialog}
      backdropClassName="bg-black/60"
      panelClassName="max-w-md gap-4 rounded-lg p-6"
    >
      {importStep === "select" && (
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
              onClick={() => void chooseFolder()}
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
              onChange={(event) => setMachineName(event.target.value)}
            />
          </div>
          <div>
            <label htmlFor="import-device-kind" className={fieldLabel}>
              Device Type
            </label>
            {/* The opened list of choices is dark in both themes. */}
            <Select id="import-device-kind" value={deviceKind} onChange={(value) => setDeviceKind(value as DeviceKind)} darkChoices>
              {DEVICE_KINDS.map((kind) => (
                <option key={kind.value} value={kind.value}>
                  {kind.label}
                </option>
              ))}
            </Select>
          </div>
          <button type="button" className={`${primaryButton} w-full`} disabled={!canImport} onClick={() => void startImport()}>
            <Upload className="h-4 w-4 shrink-0" aria-hidden="true" />
            {count > 0 ? `Import ${count} files` : "Import"}
          </button>
        </div>
      )}

      {importStep === "uploading" && (
        <div className="flex flex-col items-center py-8">
          <div className="h-8 w-8 animate-spin rounded-full border-2 border-primary border-t-transparent" aria-hidden="true" />
          <p className="mt-3 text-sm text-muted-foreground">Uploading {count} files...</p>
        </div>
      )}

      {importStep === "done" && importResult && (
        <div className="flex flex-col items-center text-center">
          <div className="flex h-12 w-12 items-center justify-center rounded-full bg-emerald-500/20">
            <Upload className="h-6 w-6 text-emerald-400" aria-hidden="true" />
          </div>
          <p className="mt-3 font-medium text-card-foreground">Import complete</p>
          <p className="mt-1 text-sm text-muted-foreground">
            {importResult.fileCount} files imported
            {importResult.versionNo != null && ` — version ${importResult.versionNo}`}
          </p>
          <button type="button" className={`${primaryButton} mt-4`} onClick={closeDialog}>
            Done
          </button>
        </div>
      )}

      {importStep === "error" && (
        <div className="flex flex-col items-center text-center">
          <p className="text-sm text-red-600 dark:text-red-400">{importError}</p>
          <button
            type="button"
            className="mt-4 rounded-md border border-border bg-background px-4 py-2 text-sm font-medium transition-colors hover:bg-accent hover:text-accent-foreground"
            onClick={() => setImportStep("select")}
          >
            Try again
          </button>
        </div>
      )}
    </ModalFrame>
  );
}
