import { availableParallelism } from "node:os";
import { parentPort, type ResourceLimits, type Transferable, Worker } from "node:worker_threads";

// Work that would hold the event loop runs in worker threads. A task that overruns its deadline
// cannot be stopped from inside (a regular expression or a tight loop never yields), so its
// worker is terminated and a fresh one takes its place.

/** A task ran past its deadline; its worker was ended. */
export class DeadlineExceeded extends Error {
  readonly deadlineMs: number;
  constructor(deadlineMs: number) {
    super(`The task ran past its deadline of ${deadlineMs} ms`);
    this.deadlineMs = deadlineMs;
  }
}

/** The worker failed (threw, ran out of memory or exited) while it ran the task. */
export class WorkerFailed extends Error {}

type ToMain<Out, Progress> = { kind: "ready" } | { kind: "progress"; value: Progress } | { kind: "done"; value: Out } | { kind: "failed"; message: string };

export interface RunOptions<Progress> {
  /** From the moment a worker takes the task. */
  deadlineMs: number;
  /** Moved, not copied, to the worker (and unusable here afterwards). */
  transfer?: readonly Transferable[];
  /** Told of each value the task reports before its end, in order. */
  onProgress?: (value: Progress) => void;
}

interface Job<In, Out, Progress> {
  input: In;
  options: RunOptions<Progress>;
  resolve: (out: Out) => void;
  reject: (err: Error) => void;
}

export interface PoolOptions {
  /** Workers at most; the pool starts them as work arrives. */
  size?: number;
  resourceLimits?: ResourceLimits;
}

/** A pool of workers that each run `script`, a module that calls `serveTasks`. */
export class WorkerPool<In, Out, Progress = never> {
  private readonly size: number;
  private readonly starting = new Set<Worker>();
  private readonly idle: Worker[] = [];
  private readonly busy = new Set<Worker>();
  private readonly queue: Job<In, Out, Progress>[] = [];
  private closed = false;
  private readonly script: URL;
  private readonly options: PoolOptions;

  constructor(script: URL, options: PoolOptions = {}) {
    this.script = script;
    this.options = options;
    this.size = Math.max(1, options.size ?? Math.min(4, availableParallelism() - 1));
  }

  run(input: In, options: RunOptions<Progress>): Promise<Out> {
    if (this.closed) return Promise.reject(new Error("The worker pool is closed"));
    return new Promise<Out>((resolve, reject) => {
      this.queue.push({ input, options, resolve, reject });
      this.next();
    });
  }

  /** Ends every worker; queued tasks are refused. */
  async close(): Promise<void> {
    this.closed = true;
    for (const job of this.queue.splice(0)) job.reject(new Error("The worker pool is closed"));
    const all = [...this.starting, ...this.idle.splice(0), ...this.busy];
    this.starting.clear();
    this.busy.clear();
    await Promise.all(all.map((w) => w.terminate()));
  }

  private next(): void {
    while (this.queue.length > 0 && this.idle.length > 0) this.assign(this.idle.pop()!, this.queue.shift()!);
    // Start workers for what is still waiting, within the size; they take work once loaded.
    const spare = this.size - this.starting.size - this.busy.size - this.idle.length;
    for (let i = Math.min(spare, this.queue.length - this.starting.size); i > 0; i--) this.start();
  }

  private start(): void {
    const limits = this.options.resourceLimits ? { resourceLimits: this.options.resourceLimits } : {};
    const worker = this.script.pathname.endsWith(".ts")
      ? new Worker(new URL("./ts-entry.mjs", import.meta.url), { ...limits, workerData: { script: this.script.href } })
      : new Worker(this.script, limits);
    this.starting.add(worker);
    const onReady = (message: { kind?: string }) => {
      if (message?.kind !== "ready") return;
      worker.off("message", onReady);
      this.starting.delete(worker);
      if (this.closed) return void worker.terminate();
      worker.unref();
      this.idle.push(worker);
      this.next();
    };
    worker.on("message", onReady);
    // A failure on a task is handled in assign; here the ones while loading or idle.
    worker.on("error", (err) => {
      if (!this.starting.has(worker)) return;
      // A module that cannot load would fail every start: each failed start answers one task.
      this.queue.shift()?.reject(new WorkerFailed(err.message));
    });
    worker.on("exit", () => {
      this.starting.delete(worker);
      const at = this.idle.indexOf(worker);
      if (at !== -1) this.idle.splice(at, 1);
      if (!this.closed) this.next();
    });
  }

  private assign(worker: Worker, job: Job<In, Out, Progress>): void {
    this.busy.add(worker);
    worker.ref();
    let settled = false;
    const finish = (keep: boolean, settle: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      worker.off("message", onMessage);
      worker.off("error", onError);
      worker.off("exit", onExit);
      this.busy.delete(worker);
      if (keep && !this.closed) {
        worker.unref();
        this.idle.push(worker);
      } else {
        void worker.terminate();
        // The next task should not wait for a worker to load.
        if (!this.closed) this.start();
      }
      settle();
      this.next();
    };
    const onMessage = (message: ToMain<Out, Progress>) => {
      if (message.kind === "progress") job.options.onProgress?.(message.value);
      else if (message.kind === "done") finish(true, () => job.resolve(message.value));
      else if (message.kind === "failed") finish(true, () => job.reject(new WorkerFailed(message.message)));
    };
    const onError = (err: Error) => finish(false, () => job.reject(new WorkerFailed(err.message)));
    const onExit = (code: number) => finish(false, () => job.reject(new WorkerFailed(`The worker exited with code ${code}`)));
    const timer = setTimeout(() => finish(false, () => job.reject(new DeadlineExceeded(job.options.deadlineMs))), job.options.deadlineMs);
    worker.on("message", onMessage);
    worker.on("error", onError);
    worker.on("exit", onExit);
    try {
      worker.postMessage(job.input, job.options.transfer ?? []);
    } catch (err) {
      finish(true, () => job.reject(err as Error));
    }
  }
}

/** Called once by a worker's module: runs each task it is given with `handler`, one at a time. */
export function serveTasks<In, Out, Progress = never>(handler: (input: In, progress: (value: Progress) => void) => Out | Promise<Out>): void {
  const port = parentPort;
  if (!port) throw new Error("serveTasks runs only in a worker thread");
  const send = (message: ToMain<Out, Progress>) => port.postMessage(message);
  send({ kind: "ready" });
  port.on("message", (input: In) => {
    new Promise<Out>((resolve) => resolve(handler(input, (value) => send({ kind: "progress", value })))).then(
      (value) => send({ kind: "done", value }),
      (err: unknown) => send({ kind: "failed", message: err instanceof Error ? err.message : String(err) }),
    );
  });
}
