import { parseJsonBytes } from "./jsonBytes";

self.onmessage = (event: MessageEvent<{ id: number; pieces: Uint8Array[] }>) => {
  self.postMessage({ id: event.data.id, parsed: parseJsonBytes(event.data.pieces) });
};
self.postMessage("ready");
