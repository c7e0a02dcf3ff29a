import { incompleteAnalysis } from "./semantic.js";
import type { SemanticChange } from "./types.js";
import { DeadlineExceeded, WorkerPool } from "./workers/pool.js";

// The semantic analysis runs in worker threads, never on the event loop that serves everyone.
// Its own bounds (size, findings, work) depend on the input alone; the deadline here is for
// whatever they miss, and ends the worker from outside.

/** Far more than an analysis within its bounds takes on a busy machine. */
export const ANALYSIS_DEADLINE_MS = 10_000;

/** One stored version: none (the file was added or removed), its bytes, or where the worker reads them. */
export type Side = null | { bytes: Uint8Array } | { database: string; sha: string };

export interface AnalysisTask {
  path: string;
  before: Side;
  after: Side;
}

let pool: WorkerPool<AnalysisTask, SemanticChange[], SemanticChange> | null = null;

/**
 * The findings for one file from its two stored versions. Bytes are moved to the worker when
 * they own their memory, so the caller must not use them after.
 */
export async function analyseChange(task: AnalysisTask, deadlineMs = ANALYSIS_DEADLINE_MS): Promise<SemanticChange[]> {
  pool ??= new WorkerPool(new URL("./semantic-worker.ts", import.meta.url));
  const transfer = [task.before, task.after].flatMap((side) => {
    const b = side !== null && "bytes" in side ? side.bytes : null;
    return b !== null && b.byteOffset === 0 && b.byteLength === b.buffer.byteLength && b.buffer instanceof ArrayBuffer ? [b.buffer] : [];
  });
  const found: SemanticChange[] = [];
  try {
    return await pool.run(task, { deadlineMs, transfer: [...new Set(transfer)], onProgress: (change) => found.push(change) });
  } catch (err) {
    if (!(err instanceof DeadlineExceeded)) throw err;
    return [...found, incompleteAnalysis(["deadline"], deadlineMs)];
  }
}
