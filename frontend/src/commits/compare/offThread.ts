import { useEffect, useMemo, useState } from "react";
import { jobWorker } from "../../workers/jobWorker";
import { jobs, runJob, type Job, type JobName } from "./jobs";

// Below this many characters of input the work is quicker done in place than sent away.
export const IN_PLACE_LIMIT = 64 * 1024;

type Args<N extends JobName> = Parameters<(typeof jobs)[N]>;
type Result<N extends JobName> = ReturnType<(typeof jobs)[N]>;

const worker = jobWorker<Job, unknown>(
  () => new Worker(new URL("./compareWorker.ts", import.meta.url), { type: "module" }),
  (job) => runJob(job.name, job.args),
);

/** Starts the worker ahead of a job that may need it, so that its start overlaps the fetch. */
export function prepareWorker(): void {
  worker.prepare();
}

const sizeOf = (args: unknown[]) => args.reduce<number>((sum, arg) => sum + (typeof arg === "string" ? arg.length : 0), 0);

/** The array of an earlier render while its elements are the same ones, so that it can be a dependency. */
function useSameElements<T extends unknown[]>(values: T): T {
  const [kept, setKept] = useState(values);
  const same = kept.length === values.length && kept.every((value, i) => value === values[i]);
  if (!same) setKept(values);
  return same ? kept : values;
}

/** A job's result: at once for small inputs; for large ones from the worker, undefined until then. */
export function useOffThread<N extends JobName>(name: N, ...args: Args<N>): Result<N> | undefined {
  const inputs = useSameElements(args);
  const inPlace = sizeOf(inputs) <= IN_PLACE_LIMIT;
  const immediate = useMemo(() => (inPlace ? (runJob(name, inputs) as Result<N>) : undefined), [inPlace, name, inputs]);
  const [done, setDone] = useState<{ args: unknown[]; result: Result<N> }>();
  useEffect(() => {
    if (inPlace) return;
    let current = true;
    void worker.run({ name, args: inputs }).then((result) => {
      if (current) setDone({ args: inputs, result: result as Result<N> });
    });
    return () => {
      current = false;
    };
  }, [inPlace, name, inputs]);
  if (inPlace) return immediate;
  const fresh = done && done.args.length === args.length && done.args.every((arg, i) => arg === args[i]);
  return fresh ? done.result : undefined;
}
