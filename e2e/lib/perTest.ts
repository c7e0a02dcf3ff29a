// What one test starts (the stand-in server on the development port, windows, scratch folders),
// stopped and removed after each test of the file that calls `perTest`.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach } from "vitest";
import type { RunningServer, ServerOptions } from "../../server/src/server";
import { startDevServer } from "./demo";
import { launch, removeHome, type Launch, type LaunchOptions } from "./harness";

export interface PerTest {
  /** A fresh folder under the system's temporary one. */
  folder(prefix: string): string;
  /** The stand-in on the development port. */
  server(options: ServerOptions & { dataDir: string }): Promise<RunningServer>;
  launch(options?: LaunchOptions): Promise<Launch>;
}

export function perTest(): PerTest {
  let apps: Launch[] = [];
  let server: RunningServer | undefined;
  let folders: string[] = [];
  afterEach(async () => {
    for (const app of apps) {
      await app.stop();
      removeHome(app.home);
    }
    await server?.close();
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
    apps = [];
    server = undefined;
    folders = [];
  });
  return {
    folder(prefix) {
      const folder = mkdtempSync(join(tmpdir(), prefix));
      folders.push(folder);
      return folder;
    },
    async server(options) {
      server = await startDevServer(options);
      return server;
    },
    async launch(options) {
      const app = await launch(options);
      apps.push(app);
      return app;
    },
  };
}
