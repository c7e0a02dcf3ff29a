// Vitest global set-up: one stand-in server for the run, on 127.0.0.1 at a free port with an
// in-memory database. It runs in the test runner's own process (a Node context), where the
// server's modules load as they do under Node; tests reach it through `inject`.
import type { TestProject } from "vitest/node";
import { startServer } from "../../../server/src/server";
import { DEFAULT_DEMO_PASSWORD, DEFAULT_OPERATOR_EMAIL } from "../../../server/src/settings";

declare module "vitest" {
  export interface ProvidedContext {
    standInUrl: string;
    standInEmail: string;
    standInPassword: string;
  }
}

export default async function setup(project: TestProject) {
  const server = await startServer({ host: "127.0.0.1", port: 0, dbPath: ":memory:", log: () => {} });
  project.provide("standInUrl", server.url);
  project.provide("standInEmail", DEFAULT_OPERATOR_EMAIL);
  project.provide("standInPassword", DEFAULT_DEMO_PASSWORD);
  return () => server.close();
}
