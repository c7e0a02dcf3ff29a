// A worker thread does not get the main program's TypeScript loader: it registers its own,
// then loads the thread's code.
import { register } from "tsx/esm/api";

register();
await import("./rpc-thread.ts");
