import { parseJsonBytes } from "./jsonBytes";

self.onmessage = (event: MessageEvent<{ id: number; bytes: ArrayBuffer }>) => {
  self.postMessage({ id: event.data.id, parsed: parseJsonBytes(event.data.bytes) });
};
self.postMessage("ready");
