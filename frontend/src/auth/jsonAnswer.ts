// Answers of a megabyte or more are decoded and parsed on a worker: the compare page asks for
// file contents of several megabytes in one answer, whose parse would hold the page's thread for
// a tenth of a second or more. Smaller answers are parsed in place, sooner than a worker's trip.
import { jobWorker } from "../workers/jobWorker";
import { parseJsonBytes, type Parsed } from "./jsonBytes";

export const OFF_THREAD_BYTES = 1 << 20;

// Each piece is copied to the worker (one the shell's bridge filled cannot be transferred), so a
// worker that cannot start or stops leaves the page its bytes to parse itself.
const parser = jobWorker<Uint8Array[], Parsed>(
  () => new Worker(new URL("./jsonWorker.ts", import.meta.url), { type: "module" }),
  parseJsonBytes,
);

function parse(pieces: Uint8Array[]): Promise<Parsed> | Parsed {
  const size = pieces.reduce((sum, piece) => sum + piece.byteLength, 0);
  return size >= OFF_THREAD_BYTES ? parser.run(pieces) : parseJsonBytes(pieces);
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
