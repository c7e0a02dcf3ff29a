// The project folder import's state behind its dialog: the folder pick and walk, where a newer
// pick always wins, and the steps of the upload.
import { useLayoutEffect, useRef, useState } from "react";
import { getApiBaseUrl } from "../auth/baseUrl";
import { rpcApi } from "../auth/rpcApi";
import { getToken } from "../auth/session";
import { open as openFolderPicker } from "../native/dialog";
import { platformFetch } from "../native/platformFetch";
import {
  buildUploadForm,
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

export type ImportStep = "select" | "uploading" | "done" | "error";

/** How long the closing dialog keeps its fields before they are emptied. */
export const RESET_DELAY_MS = 200;

/**
 * `openWebChooser` brings up the web view's own folder chooser, for when the native picker is
 * missing or gives no folder; `onOpenChange(false)` closes the dialog.
 */
export function useProjectImport(onOpenChange: (open: boolean) => void, openWebChooser: () => void) {
  const [selectedFiles, setSelectedFiles] = useState<SelectedFile[]>([]);
  const [folderName, setFolderName] = useState("");
  const [machineName, setMachineName] = useState("");
  const [deviceKind, setDeviceKind] = useState<DeviceKind>("plc");
  const [step, setStep] = useState<ImportStep>("select");
  const [importError, setImportError] = useState("");
  const [result, setResult] = useState<ImportResult | null>(null);
  const [walking, setWalking] = useState(false);
  const [pickError, setPickError] = useState("");
  const createImportTarget = rpcApi.catalog.createImportTarget.useMutation();
  const invalidateCatalog = useInvalidateCatalog();

  // Only the newest pick may land: a walk that a later pick replaced runs on, but its result is
  // dropped. `prefill` is the machine name that a pick still walking put in, which a later pick
  // may replace as if the field were empty.
  const latestPick = useRef({ seq: 0, prefill: undefined as string | undefined });
  // A pick reads the name typed by then, after its picker has been open for a while.
  const typedName = useRef(machineName);
  useLayoutEffect(() => {
    typedName.current = machineName;
  }, [machineName]);

  function resetForm() {
    setSelectedFiles([]);
    setFolderName("");
    setMachineName("");
    setDeviceKind("plc");
    setStep("select");
    setImportError("");
    setResult(null);
    setPickError("");
  }

  function close() {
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
      openWebChooser();
      return;
    }
    if (typeof path !== "string" || path === "") {
      openWebChooser();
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

  /** The files of the web view's own chooser; none is no pick. */
  function takeChosenFiles(files: File[]) {
    if (files.length === 0) return;
    const relative = files[0].webkitRelativePath;
    newPick(relative ? relative.split("/")[0] : undefined, false);
    setSelectedFiles(files);
  }

  async function startImport() {
    setStep("uploading");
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
      setResult(await readUploadAnswer(response));
      setStep("done");
      invalidateCatalog();
    } catch (failure) {
      setImportError(importFailureText(failure));
      setStep("error");
    }
  }

  const fileCount = selectedFiles.length;
  return {
    fileCount,
    folderName,
    machineName,
    setMachineName,
    deviceKind,
    setDeviceKind,
    step,
    importError,
    result,
    pickError,
    canImport: fileCount > 0 && !walking && machineName.trim() !== "",
    chooseFolder,
    takeChosenFiles,
    startImport,
    close,
    tryAgain: () => setStep("select"),
  };
}
