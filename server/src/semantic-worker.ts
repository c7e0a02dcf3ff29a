import Database from "better-sqlite3";
import type { AnalysisTask, Side } from "./semantic-pool.js";
import { semanticChanges } from "./semantic.js";
import type { SemanticChange } from "./types.js";
import { serveTasks } from "./workers/pool.js";

// The stored versions are read and decoded here, so that neither the bytes nor the text of a
// large file pass through the event loop. Decoded as the store's blob reads decode.
const decoder = new TextDecoder("utf-8", { ignoreBOM: true });
const connections = new Map<string, Database.Database>();

function text(side: Side): string | null {
  if (side === null) return null;
  if ("bytes" in side) return decoder.decode(side.bytes);
  let db = connections.get(side.database);
  if (!db) connections.set(side.database, (db = new Database(side.database, { readonly: true, fileMustExist: true })));
  const row = db.prepare<[string], { content: Buffer }>("SELECT content FROM blobs WHERE sha = ?").get(side.sha);
  if (!row) throw new Error(`File content ${side.sha} not found`);
  return decoder.decode(row.content);
}

serveTasks<AnalysisTask, SemanticChange[], SemanticChange>(({ path, before, after }, progress) =>
  semanticChanges(path, text(before), text(after), { onFinding: progress }),
);
