// Vitest global set-up: one stand-in server for the run, on 127.0.0.1 at a free port with an
// in-memory database, and a small control server that starts a fresh stand-in (its own empty
// in-memory database) for each test that changes data. They run in the test runner's own
// process (a Node context), where the server's modules load as they do under Node; tests reach
// them through `inject`.
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import type { TestProject } from "vitest/node";
import { startServer, type RunningServer } from "../../../server/src/server";
import { DEFAULT_DEMO_PASSWORD, DEFAULT_OPERATOR_EMAIL, DEFAULT_REVIEWER_EMAIL } from "../../../server/src/settings";

declare module "vitest" {
  export interface ProvidedContext {
    standInUrl: string;
    standInEmail: string;
    standInPassword: string;
    standInReviewerEmail: string;
  /** POST here answers {"url"} of a fresh stand-in; DELETE ?url= ends one. */
    standInControl: string;
  }
}

const quiet = { host: "127.0.0.1", port: 0, dbPath: ":memory:", log: () => {} };

export default async function setup(project: TestProject) {
  const server = await startServer(quiet);
  const fresh = new Map<string, RunningServer>();
  const control = createServer((req, res) => {
    const answer = (status: number, body: unknown) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (req.method === "POST") {
      startServer(quiet).then(
        (started) => {
          fresh.set(started.url, started);
          answer(200, { url: started.url });
        },
        (failure: unknown) => answer(500, { error: String(failure) }),
      );
      return;
    }
    const url = new URL(req.url ?? "/", "http://control").searchParams.get("url") ?? "";
    const ending = fresh.get(url);
    fresh.delete(url);
    if (!ending) return answer(404, { error: `no stand-in at ${url}` });
    ending.close().then(() => answer(200, {}));
  });
  await new Promise<void>((resolve) => control.listen(0, "127.0.0.1", resolve));
  project.provide("standInUrl", server.url);
  project.provide("standInEmail", DEFAULT_OPERATOR_EMAIL);
  project.provide("standInPassword", DEFAULT_DEMO_PASSWORD);
  project.provide("standInReviewerEmail", DEFAULT_REVIEWER_EMAIL);
  project.provide("standInControl", `http://127.0.0.1:${(control.address() as AddressInfo).port}`);
  return async () => {
    control.close();
    await Promise.all([server, ...fresh.values()].map((running) => running.close()));
  };
}
