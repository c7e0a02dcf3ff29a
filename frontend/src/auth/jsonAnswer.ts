// Answers of a megabyte or more are decoded and parsed on a worker: the compare page asks for
// file contents of several megabytes in one answer, whose parse would hold the page's thread for
// a tenth of a second or more. Smaller answers are parsed in place, sooner than a worker's trip.
import { parseJsonBytes, type Parsed } from "./jsonBytes";

export const OFF_THREAD_BYTES = 1 << 20;

interface Waiting {
  resolve: (parsed: Parsed) => void;
  reject: (error: Error) => void;
}

let ready: Promise<Worker | undefined> | undefined;
let nextId = 0;
const waiting = new Map<number, Waiting>();

// A large answer goes to the worker once it has said it runs, so that none is left with one that
// failed to load: if it does not load, the page parses every answer itself from then on.
function readyWorker(): Promise<Worker | undefined> {
  if (ready) return ready;
  if (typeof Worker === "undefined") return (ready = Promise.resolve(undefined));
  ready = new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./jsonWorker.ts", import.meta.url), { type: "module" });
    } catch {
      resolve(undefined);
      return;
    }
    worker.onmessage = (event: MessageEvent<"ready" | { id: number; parsed: Parsed }>) => {
      if (event.data === "ready") return resolve(worker);
      waiting.get(event.data.id)?.resolve(event.data.parsed);
      waiting.delete(event.data.id);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      ready = Promise.resolve(undefined);
      resolve(undefined);
      for (const job of waiting.values()) job.reject(new Error("the answer could not be read: its parser stopped"));
      waiting.clear();
    };
  });
  return ready;
}

async function parse(pieces: Uint8Array[]): Promise<Parsed> {
  const size = pieces.reduce((sum, piece) => sum + piece.byteLength, 0);
  const worker = size >= OFF_THREAD_BYTES ? await readyWorker() : undefined;
  if (!worker) return parseJsonBytes(pieces);
  return new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    // Copied, not moved: a piece the shell's bridge filled cannot be transferred.
    worker.postMessage({ id, pieces });
  });
}

// The body's pieces as they came: gathering them into one buffer first, as `arrayBuffer()` does,
// would copy the whole body twice more on the page's thread.
async function bodyPieces(response: Response): Promise<Uint8Array[]> {
  if (!response.body) return [new Uint8Array(await response.arrayBuffer())];
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return pieces;
    pieces.push(value);
  }
}

/** The answer with a `json()` that parses large bodies away from the page's thread. */
export function withJsonOffThread(response: Response): Response {
  Object.defineProperty(response, "json", {
    configurable: true,
    value: async () => {
      const parsed = await parse(await bodyPieces(response));
      if ("error" in parsed) throw new SyntaxError(parsed.error);
      return parsed.value;
    },
  });
  return response;
}
