import type { AnalysisTask } from "./semantic-pool.js";
import { semanticChanges } from "./semantic.js";
import type { SemanticChange } from "./types.js";
import { serveTasks } from "./workers/pool.js";

// Decoded here rather than by the caller: the bytes are moved to this thread, the text never
// exists on the event loop. The same decoding as the store's blob reads.
const decoder = new TextDecoder("utf-8", { ignoreBOM: true });
const text = (bytes: Uint8Array | null) => (bytes === null ? null : decoder.decode(bytes));

serveTasks<AnalysisTask, SemanticChange[], SemanticChange>(({ path, oldBytes, newBytes }, progress) =>
  semanticChanges(path, text(oldBytes), text(newBytes), { onFinding: progress }),
);
