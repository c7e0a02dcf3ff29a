import { useEffect, useMemo, useState } from "react";
import { diffRows, type DiffRow } from "./diffRows";
import type { DiffJob } from "./diffWorker";

// Below this many characters the difference is quicker worked out in place than sent away.
export const IN_PLACE_LIMIT = 64 * 1024;

let worker: Worker | undefined;
let workerFailed = false;
let nextJob = 0;
const pending = new Map<number, { job: DiffJob; resolve: (rows: DiffRow[]) => void }>();

function settleInPlace() {
  workerFailed = true;
  worker = undefined;
  for (const { job, resolve } of pending.values()) resolve(diffRows(job.original, job.modified, job.fileName));
  pending.clear();
}

function diffWorker(): Worker | undefined {
  if (worker || workerFailed) return worker;
  try {
    worker = new Worker(new URL("./diffWorker.ts", import.meta.url), { type: "module" });
  } catch {
    workerFailed = true;
    return undefined;
  }
  worker.onmessage = (event: MessageEvent<{ id: number; rows: DiffRow[] }>) => {
    pending.get(event.data.id)?.resolve(event.data.rows);
    pending.delete(event.data.id);
  };
  // A worker that cannot load (or dies) leaves its jobs to the page itself: same rows, slower.
  worker.onerror = (event) => {
    event.preventDefault();
    worker?.terminate();
    settleInPlace();
  };
  return worker;
}

/** The rows, worked out on a worker thread when there is one. */
export function computeDiffRows(original: string, modified: string, fileName: string): Promise<DiffRow[]> {
  const target = typeof Worker === "undefined" ? undefined : diffWorker();
  if (!target) return Promise.resolve(diffRows(original, modified, fileName));
  return new Promise((resolve) => {
    const job = { id: nextJob++, original, modified, fileName };
    pending.set(job.id, { job, resolve });
    target.postMessage(job);
  });
}

interface Computed {
  original: string;
  modified: string;
  fileName: string;
  rows: DiffRow[];
}

/** The rows of two texts; undefined while a large difference is still being worked out. */
export function useDiffRows(original: string, modified: string, fileName: string): DiffRow[] | undefined {
  const inPlace = original.length + modified.length <= IN_PLACE_LIMIT;
  const immediate = useMemo(
    () => (inPlace ? diffRows(original, modified, fileName) : undefined),
    [inPlace, original, modified, fileName],
  );
  const [computed, setComputed] = useState<Computed>();
  useEffect(() => {
    if (inPlace) return;
    let current = true;
    void computeDiffRows(original, modified, fileName).then((rows) => {
      if (current) setComputed({ original, modified, fileName, rows });
    });
    return () => {
      current = false;
    };
  }, [inPlace, original, modified, fileName]);
  if (immediate) return immediate;
  const fresh = computed && computed.original === original && computed.modified === modified && computed.fileName === fileName;
  return fresh ? computed.rows : undefined;
}
