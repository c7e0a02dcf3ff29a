// The work of the compare page that a large file makes slow: done on a worker thread when the
// inputs are large, on the page's thread otherwise, with the same functions either way.
import { diffRows } from "./diffRows";
import { comparableText } from "./jsonLayout";

export const jobs = { diffRows, comparableText };

export type JobName = keyof typeof jobs;

export interface Job {
  id: number;
  name: JobName;
  args: unknown[];
}

export function runJob(name: JobName, args: unknown[]): unknown {
  return (jobs[name] as (...args: unknown[]) => unknown)(...args);
}
