// The entry of a worker whose module is TypeScript: Node 20 gives workers none of the loader
// hooks that the parent registered, so this registers them again and loads the module.
import { workerData } from "node:worker_threads";
import { register } from "tsx/esm/api";

register();
await import(workerData.script);
