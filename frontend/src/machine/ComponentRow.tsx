import { useEffect, useRef, useState } from "react";
import { Check, Download, FolderOpen, LoaderCircle, Lock, LockOpen } from "lucide-react";
import { toast } from "sonner";
import { openPath } from "../native/openPath";
import type { Component } from "../shared/records";
import { placeholderProgram, workingFolderPath, writeWorkingProgram } from "./workingFolder";

export interface ComponentRowProps {
  comp: Component;
  currentUserId: string | undefined;
  onCheckout(): void;
  checkingOut: boolean;
  onCheckin(): void;
}

type DownloadState = "idle" | "downloading" | "done";

const iconButton = "rounded-md border border-border p-1.5 text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground";

function LockCell({ lockUser, currentUserId }: Pick<Component, "lockUser"> & { currentUserId: string | undefined }) {
  if (!lockUser)
    return (
      <span className="flex items-center gap-1 text-muted-foreground">
        <LockOpen className="h-3.5 w-3.5" aria-hidden="true" />
        Available
      </span>
    );
  const mine = lockUser.id === currentUserId;
  return (
    <span className={`flex items-center gap-1 ${mine ? "text-emerald-700 dark:text-emerald-500" : "text-yellow-700 dark:text-yellow-500"}`}>
      <Lock className="h-3.5 w-3.5" aria-hidden="true" />
      {mine ? "You" : lockUser.displayName}
    </span>
  );
}

export function ComponentRow({ comp, currentUserId, onCheckout, checkingOut, onCheckin }: ComponentRowProps) {
  const [downloadState, setDownloadState] = useState<DownloadState>("idle");
  const [downloadedPath, setDownloadedPath] = useState<string | undefined>();
  const backToIdle = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(backToIdle.current), []);

  // The server may leave `lockUser` out as well as send null: either way nobody holds the lock.
  const lockHolder = comp.lockUser ?? undefined;
  const lockedByMe = lockHolder !== undefined && lockHolder.id === currentUserId;
  const versionNo = comp.headCommit?.versionNo;

  async function download() {
    setDownloadState("downloading");
    try {
      const path = await writeWorkingProgram(comp.name, comp.id, placeholderProgram(comp.name, versionNo));
      setDownloadedPath(path);
      setDownloadState("done");
      toast.success("Files downloaded", { description: path });
      clearTimeout(backToIdle.current);
      backToIdle.current = setTimeout(() => setDownloadState("idle"), 3000);
    } catch (failure) {
      console.error("Download failed", failure);
      toast.error("Download failed");
      setDownloadState("idle");
    }
  }

  async function openFolder() {
    try {
      await openPath(await workingFolderPath(comp.name, comp.id));
    } catch (failure) {
      console.error("Open folder failed", failure);
    }
  }

  const openButton = (
    <button type="button" title="Open in Finder" className={iconButton} onClick={openFolder}>
      <FolderOpen className="h-3.5 w-3.5" aria-hidden="true" />
    </button>
  );

  return (
    <tr className="border-t border-border">
      <td className="px-4 py-2 font-medium">{comp.name}</td>
      <td className="px-4 py-2 text-muted-foreground">{comp.kind}</td>
      <td className="px-4 py-2 text-muted-foreground">v{String(versionNo ?? 0)}</td>
      <td className="px-4 py-2 text-xs">
        <LockCell lockUser={comp.lockUser} currentUserId={currentUserId} />
      </td>
      <td className="px-4 py-2">
        <div className="flex items-center justify-end gap-2">
          {lockedByMe ? (
            <button
              type="button"
              className="rounded-md bg-emerald-600 px-3 py-1 text-xs font-medium text-white transition-colors hover:bg-emerald-700"
              onClick={onCheckin}
            >
              Check In
            </button>
          ) : (
            <button
              type="button"
              disabled={checkingOut || lockHolder !== undefined}
              className="rounded-md bg-primary px-3 py-1 text-xs font-medium text-primary-foreground transition-colors hover:bg-primary/90 disabled:opacity-50"
              onClick={onCheckout}
            >
              {checkingOut ? "..." : "Check Out"}
            </button>
          )}
          {downloadState === "downloading" ? (
            <span role="status" aria-label="Downloading" className="flex items-center gap-2 rounded-md border border-border px-2 py-1.5">
              <LoaderCircle className="h-3.5 w-3.5 animate-spin text-primary" aria-hidden="true" />
              <span className="h-1.5 w-10 overflow-hidden rounded-full bg-muted">
                <span className="block h-full w-3/5 animate-pulse rounded-full bg-primary" />
              </span>
            </span>
          ) : downloadState === "done" ? (
            <>
              <span
                aria-label="Downloaded"
                className="rounded-md border border-emerald-500/30 bg-emerald-500/10 p-1.5 text-emerald-500"
              >
                <Check className="h-3.5 w-3.5" aria-hidden="true" />
              </span>
              {openButton}
            </>
          ) : (
            <>
              <button type="button" title="Download bundle" className={iconButton} onClick={download}>
                <Download className="h-3.5 w-3.5" aria-hidden="true" />
              </button>
              {downloadedPath !== undefined && openButton}
            </>
          )}
        </div>
      </td>
    </tr>
  );
}
