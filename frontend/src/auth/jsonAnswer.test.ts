import { afterEach, describe, expect, it, vi } from "vitest";
import { parseJsonBytes } from "./jsonBytes";

type Behaviour = "works" | "fails to load" | "dies on a job";

// A stand-in for the module worker: it runs the worker's parse, answering asynchronously as a
// worker would, and records what it was sent.
function installWorker(behaviour: Behaviour) {
  const sent: number[] = [];
  let started = 0;
  class FakeWorker {
    onmessage: ((event: MessageEvent) => void) | null = null;
    onerror: ((event: Event) => void) | null = null;
    constructor() {
      started++;
      if (behaviour === "fails to load") setTimeout(() => this.fail());
    }
    postMessage(message: { id: number; job: Uint8Array[] }) {
      // What a worker receives: copies of the pieces.
      const pieces = structuredClone(message.job);
      sent.push(pieces.reduce((sum, piece) => sum + piece.byteLength, 0));
      if (behaviour === "fails to load") return;
      setTimeout(() =>
        behaviour === "dies on a job" ? this.fail() : this.answer({ id: message.id, result: parseJsonBytes(pieces) }),
      );
    }
    terminate() {}
    private answer(data: unknown) {
      this.onmessage?.({ data } as MessageEvent);
    }
    private fail() {
      this.onerror?.(Object.assign(new Event("error"), { preventDefault() {} }));
    }
  }
  vi.stubGlobal("Worker", FakeWorker);
  return { sent, started: () => started };
}

async function freshModule() {
  vi.resetModules();
  return import("./jsonAnswer");
}

const large = JSON.stringify({ content: "line \"quoted\"\n\tü €".repeat(80_000), size: 12_345 });
const encoded = new TextEncoder().encode(large);
// Pieces split inside the two- and three-byte characters.
const splitAt = [encoded.indexOf(0xc3) + 1, encoded.lastIndexOf(0xe2) + 2];
const bodies: [string, string | Uint8Array[]][] = [
  ["small", '{"a":[1,2.5,{"b":"\\u00fc"}],"c":null}'],
  ["small with a byte-order mark", '\uFEFF{"a":true}'],
  ["large", large],
  ["large, in pieces split inside characters", [encoded.subarray(0, splitAt[0]), encoded.subarray(splitAt[0], splitAt[1]), encoded.subarray(splitAt[1])]],
];

// An answer whose body arrives in the given pieces, as the native client's does.
function answer(body: string | Uint8Array[]): Response {
  if (typeof body === "string") return new Response(body);
  return new Response(new ReadableStream({ start(controller) { body.forEach((piece) => controller.enqueue(piece)); controller.close(); } }));
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("an answer's json()", () => {
  for (const where of ["no worker", "a worker"] as const) {
    it(`gives what Response.json() gives, with ${where}`, async () => {
      const worker = where === "a worker" ? installWorker("works") : undefined;
      const { withJsonOffThread, OFF_THREAD_BYTES } = await freshModule();
      for (const [name, body] of bodies) {
        const parsed = await withJsonOffThread(answer(body)).json();
        expect(parsed, name).toEqual(await answer(body).json());
      }
      // Only the answer past the limit went to the worker.
      expect(new TextEncoder().encode(large).length).toBeGreaterThanOrEqual(OFF_THREAD_BYTES);
      if (worker) expect(worker.sent).toEqual([encoded.length, encoded.length]);
    });
  }

  it("fails as Response.json() does on text that is not JSON, in place and on the worker", async () => {
    installWorker("works");
    const { withJsonOffThread } = await freshModule();
    for (const body of ["{\"a\":", `[${'"x",'.repeat(300_000)}]`]) {
      const expected = await new Response(body).json().catch((error: unknown) => error);
      const got = await withJsonOffThread(new Response(body)).json().catch((error: unknown) => error);
      expect(got).toBeInstanceOf(SyntaxError);
      expect((got as Error).message).toBe((expected as Error).message);
    }
  });

  it.each([["cannot load", "fails to load"], ["stops with the answer", "dies on a job"]] as const)(
    "is parsed in place when the worker %s, and the worker is not asked again",
    async (_name, behaviour) => {
      const worker = installWorker(behaviour);
      const { withJsonOffThread } = await freshModule();
      expect(await withJsonOffThread(new Response(large)).json()).toEqual(JSON.parse(large));
      expect(await withJsonOffThread(new Response(large)).json()).toEqual(JSON.parse(large));
      // Only the first answer was sent, before the worker failed.
      expect(worker.sent).toEqual([encoded.length]);
      expect(worker.started()).toBe(1);
    },
  );
});
