import { runJob, type Job } from "./jobs";

self.onmessage = (event: MessageEvent<Job>) => {
  const { id, name, args } = event.data;
  self.postMessage({ id, result: runJob(name, args) });
};
