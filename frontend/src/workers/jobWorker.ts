// A module worker that runs one kind of job away from the page's thread. Jobs travel as copies,
// so the page still holds every input: a worker that cannot start, or stops, leaves its jobs to
// the page, which runs them itself from then on (the same results, on the page's thread).

interface Posted<J> {
  id: number;
  job: J;
}

interface Answered<R> {
  id: number;
  result: R;
}

export interface JobWorker<J, R> {
  run(job: J): Promise<R>;
  /** Starts the worker ahead of a job that may need it, so that its start overlaps other work. */
  prepare(): void;
}

/** `start` makes the worker (its `new Worker(new URL(…))` must stay at the caller for the bundler). */
export function jobWorker<J, R>(start: () => Worker, inPlace: (job: J) => R): JobWorker<J, R> {
  let worker: Worker | undefined;
  let failed = false;
  let nextId = 0;
  const pending = new Map<number, { job: J; resolve: (result: R) => void; reject: (error: unknown) => void }>();

  const runHere = (job: J) => new Promise<R>((resolve) => resolve(inPlace(job)));

  function giveUp() {
    worker?.terminate();
    worker = undefined;
    failed = true;
    for (const { job, resolve, reject } of pending.values()) runHere(job).then(resolve, reject);
    pending.clear();
  }

  function started(): Worker | undefined {
    if (worker || failed || typeof Worker === "undefined") return worker;
    try {
      worker = start();
    } catch {
      failed = true;
      return undefined;
    }
    worker.onmessage = (event: MessageEvent<Answered<R>>) => {
      pending.get(event.data.id)?.resolve(event.data.result);
      pending.delete(event.data.id);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      giveUp();
    };
    return worker;
  }

  return {
    run(job) {
      const target = started();
      if (!target) return runHere(job);
      return new Promise<R>((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { job, resolve, reject });
        target.postMessage({ id, job } satisfies Posted<J>);
      });
    },
    prepare() {
      started();
    },
  };
}

/** The worker's side: answers every job with `handle`'s result. */
export function serveJobs<J, R>(handle: (job: J) => R): void {
  self.onmessage = (event: MessageEvent<Posted<J>>) => {
    self.postMessage({ id: event.data.id, result: handle(event.data.job) } satisfies Answered<R>);
  };
}
