// Sends the small requests of bench/server/heavy.ts from a thread of its own, so that the work
// of sending a large request from the same process does not count as the server's wait.
import { parentPort, workerData } from "node:worker_threads";

const { url, token } = workerData;
const input = encodeURIComponent(JSON.stringify({ 0: { json: null, meta: { values: ["undefined"], v: 1 } } }));

async function once() {
  const t0 = performance.now();
  const res = await fetch(`${url}/api/trpc/catalog.listPlants?batch=1&input=${input}`, { headers: { authorization: `Bearer ${token}` } });
  await res.arrayBuffer();
  if (res.status !== 200) throw new Error(`catalog.listPlants answered ${res.status}`);
  return performance.now() - t0;
}

parentPort.on("message", async () => {
  // A connection the server closed while idle is tried again; the wait counts from the first try.
  const t0 = performance.now();
  try {
    await once();
  } catch {
    await once();
  }
  parentPort.postMessage(performance.now() - t0);
});
