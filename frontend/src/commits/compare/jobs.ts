// The work of the compare page that a large file makes slow: done on a worker thread when the
// inputs are large, on the page's thread otherwise, with the same functions either way.
import { diffRows, type DiffRow } from "./diffRows";
import { comparableText } from "./jsonLayout";

/**
 * The rows of two texts, after writing each side that is JSON in the canonical layout when asked;
 * null when the texts (so rewritten) are the same. One job, so that no large text travels twice.
 */
export function lineDiff(original: string, modified: string, fileName: string, relayout: boolean): DiffRow[] | null {
  if (relayout) {
    original = comparableText(original);
    modified = comparableText(modified);
  }
  return original === modified ? null : diffRows(original, modified, fileName);
}

export const jobs = { lineDiff };

export type JobName = keyof typeof jobs;

export interface Job {
  name: JobName;
  args: unknown[];
}

export function runJob(name: JobName, args: unknown[]): unknown {
  return (jobs[name] as (...args: unknown[]) => unknown)(...args);
}
