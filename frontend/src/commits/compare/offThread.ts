import { useEffect, useMemo, useState } from "react";
import { jobs, runJob, type Job, type JobName } from "./jobs";

// Below this many characters of input the work is quicker done in place than sent away.
export const IN_PLACE_LIMIT = 64 * 1024;

type Args<N extends JobName> = Parameters<(typeof jobs)[N]>;
type Result<N extends JobName> = ReturnType<(typeof jobs)[N]>;

let worker: Worker | undefined;
let workerFailed = false;
let nextJob = 0;
const pending = new Map<number, { job: Job; resolve: (result: unknown) => void }>();

// A worker that cannot load (or dies) leaves its jobs to the page itself: same results, slower.
function giveUpWorker() {
  worker?.terminate();
  worker = undefined;
  workerFailed = true;
  for (const { job, resolve } of pending.values()) resolve(runJob(job.name, job.args));
  pending.clear();
}

function startedWorker(): Worker | undefined {
  if (worker || workerFailed || typeof Worker === "undefined") return worker;
  try {
    worker = new Worker(new URL("./compareWorker.ts", import.meta.url), { type: "module" });
  } catch {
    workerFailed = true;
    return undefined;
  }
  worker.onmessage = (event: MessageEvent<{ id: number; result: unknown }>) => {
    pending.get(event.data.id)?.resolve(event.data.result);
    pending.delete(event.data.id);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    giveUpWorker();
  };
  return worker;
}

function runAway(name: JobName, args: unknown[]): Promise<unknown> {
  const target = startedWorker();
  if (!target) return Promise.resolve(runJob(name, args));
  return new Promise((resolve) => {
    const job = { id: nextJob++, name, args };
    pending.set(job.id, { job, resolve });
    target.postMessage(job);
  });
}

/** Starts the worker ahead of a job that may need it, so that its start overlaps the fetch. */
export function prepareWorker(): void {
  startedWorker();
}

const sizeOf = (args: unknown[]) => args.reduce<number>((sum, arg) => sum + (typeof arg === "string" ? arg.length : 0), 0);

/** A job's result: at once for small inputs; for large ones from the worker, undefined until then. */
export function useOffThread<N extends JobName>(name: N, ...args: Args<N>): Result<N> | undefined {
  const inPlace = sizeOf(args) <= IN_PLACE_LIMIT;
  const immediate = useMemo(() => (inPlace ? (runJob(name, args) as Result<N>) : undefined), [inPlace, name, ...args]);
  const [done, setDone] = useState<{ args: unknown[]; result: Result<N> }>();
  useEffect(() => {
    if (inPlace) return;
    let current = true;
    void runAway(name, args).then((result) => {
      if (current) setDone({ args, result: result as Result<N> });
    });
    return () => {
      current = false;
    };
  }, [inPlace, name, ...args]);
  if (inPlace) return immediate;
  const fresh = done && done.args.length === args.length && done.args.every((arg, i) => arg === args[i]);
  return fresh ? done.result : undefined;
}
