// Works out line-diff rows away from the page's script thread, so that a large file does not
// freeze the page while its difference is computed.
import { diffRows } from "./diffRows";

export interface DiffJob {
  id: number;
  original: string;
  modified: string;
  fileName: string;
}

self.onmessage = (event: MessageEvent<DiffJob>) => {
  const { id, original, modified, fileName } = event.data;
  self.postMessage({ id, rows: diffRows(original, modified, fileName) });
};
