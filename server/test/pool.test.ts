import { afterEach, describe, expect, it } from "vitest";
import { DeadlineExceeded, WorkerFailed, WorkerPool } from "../src/workers/pool.js";
import type { Task } from "./fixtures/pool-worker.js";

const script = new URL("./fixtures/pool-worker.ts", import.meta.url);
const pools: WorkerPool<Task, { value: unknown; threadId: number }, string>[] = [];
const pool = (size: number) => {
  const p = new WorkerPool<Task, { value: unknown; threadId: number }, string>(script, { size });
  pools.push(p);
  return p;
};
const echo = (value: unknown) => ({ kind: "echo", value }) as const;
const LONG = { deadlineMs: 20_000 };

afterEach(async () => {
  await Promise.all(pools.splice(0).map((p) => p.close()));
});

describe("the worker pool", () => {
  it("answers every task its own result, with no more workers than its size", async () => {
    const two = pool(2);
    const answers = await Promise.all(Array.from({ length: 8 }, (_, i) => two.run(echo(i), LONG)));
    expect(answers.map((a) => a.value)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(new Set(answers.map((a) => a.threadId)).size).toBeLessThanOrEqual(2);
  });

  it("ends a task past its deadline from outside, keeps what it reported, and serves the next in a new worker", async () => {
    const one = pool(1);
    const { threadId: first } = await one.run(echo("warm"), LONG);
    const reported: string[] = [];
    const hung = one.run({ kind: "hang", progress: ["a", "b"] }, { deadlineMs: 1000, onProgress: (p) => reported.push(p) });
    await expect(hung).rejects.toBeInstanceOf(DeadlineExceeded);
    expect(reported).toEqual(["a", "b"]);
    const next = await one.run(echo("after"), LONG);
    expect(next.value).toBe("after");
    expect(next.threadId).not.toBe(first);
  });

  it.each([
    ["throws", { kind: "throw", message: "no such thing" } as const, /^no such thing$/, true],
    ["ends its thread", { kind: "exit" } as const, /exited with code 3/, false],
  ])("fails the task whose worker %s, and goes on serving", async (_case, task, message, sameWorker) => {
    const one = pool(1);
    const { threadId: first } = await one.run(echo("warm"), LONG);
    const failed = one.run(task, LONG);
    await expect(failed).rejects.toBeInstanceOf(WorkerFailed);
    await expect(failed).rejects.toThrow(message);
    const next = await one.run(echo("after"), LONG);
    expect(next.threadId === first).toBe(sameWorker);
  });

  it("moves transferred bytes to the worker instead of copying them", async () => {
    const bytes = new Uint8Array([1, 2, 3, 250]);
    const answer = await pool(1).run({ kind: "sum", bytes }, { ...LONG, transfer: [bytes.buffer] });
    expect(answer.value).toBe(256);
    expect(bytes.byteLength).toBe(0);
  });

  it("fails tasks rather than waiting forever when its module cannot load", async () => {
    const broken = new WorkerPool<Task, unknown>(new URL("./fixtures/no-such-worker.ts", import.meta.url), { size: 1 });
    try {
      await expect(broken.run(echo(1), LONG)).rejects.toBeInstanceOf(WorkerFailed);
    } finally {
      await broken.close();
    }
  });

  it("refuses work once closed, the queued tasks too", async () => {
    const one = pool(1);
    const busy = one.run({ kind: "hang", progress: [] }, LONG);
    const queued = one.run(echo("queued"), LONG);
    const outcomes = Promise.allSettled([busy, queued]);
    await one.close();
    const [ended, refused] = await outcomes;
    expect(ended.status).toBe("rejected");
    expect(refused).toMatchObject({ status: "rejected", reason: { message: "The worker pool is closed" } });
    await expect(one.run(echo("late"), LONG)).rejects.toThrow(/closed/);
  });
});
