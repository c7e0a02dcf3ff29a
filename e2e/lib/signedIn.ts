// The demo server and a window signed in to it, shared by the tests of one file.
import { afterAll, beforeAll } from "vitest";
import type { ServerOptions } from "../../server/src/server";
import { signIn, startDemoServer, type DemoServer } from "./demo";
import { launch, removeHome, type Launch } from "./harness";

export interface SignedInDemo {
  demo: DemoServer;
  app: Launch;
}

/** Starts both before the file's tests and stops them after; read the fields inside tests. */
export function signedInDemo(options: Pick<ServerOptions, "onRequest"> = {}): SignedInDemo {
  const run = {} as SignedInDemo;
  beforeAll(async () => {
    run.demo = await startDemoServer(options);
    run.app = await launch();
    await signIn(run.app.session);
  });
  afterAll(async () => {
    await run.app?.stop();
    if (run.app) removeHome(run.app.home);
    await run.demo?.server.close();
  });
  return run;
}
