// Starts the real shell (the automation-enabled test host) under WebKitWebDriver, each launch
// with its own HOME and XDG folders, and hands out a WebDriver session on it.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { newSession, type Session } from "./webdriver";

export const repoRoot = resolve(import.meta.dirname, "../..");
export const testHost = join(repoRoot, "build/quillbrace-test-host");
export const pageOrigin = "quillbrace://localhost";

export interface Launch {
  session: Session;
  home: string;
  dataDir: string;
  output(): string; // what the driver and the shell wrote so far
  stop(): Promise<void>;
}

// `make test` runs the flows a second time with QB_E2E_HOST_ARGS=--no-web-extension: the bridge
// on the IPC scheme alone, as where the web-process extension cannot be loaded.
export const extraHostArgs = (process.env.QB_E2E_HOST_ARGS ?? "").split(/\s+/).filter(Boolean);
export const withoutExtension = extraHostArgs.includes("--no-web-extension");

export interface LaunchOptions {
  hostArgs?: string[];
  home?: string; // reuse the folders of an earlier launch
  browser?: string; // another WebKitGTK program than the test host (benchmarks compare with one)
  descriptorLimit?: number; // soft and hard limit on open descriptors of the driver, the shell and its web processes
}

async function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

async function waitForDriver(base: string, driver: ChildProcess): Promise<void> {
  for (let attempt = 0; attempt < 100; attempt++) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      const response = await fetch(`${base}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

/** The caller's environment with HOME and the XDG folders moved into `home`. */
export function sandboxEnv(home: string): NodeJS.ProcessEnv {
  const runtime = join(home, ".run");
  for (const dir of [".local/share", ".config", ".cache", ".run"]) mkdirSync(join(home, dir), { recursive: true, mode: 0o700 });
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: runtime,
  };
}

export async function launch(options: LaunchOptions = {}): Promise<Launch> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), "qb-e2e-"));
  // One drawing path on every machine, GPU or not, so that what the tests see and what bench/ipc
  // and bench/http (which launch through here) measure does not move with the machine's
  // graphics. Where there is no GPU it is the path the shell picks for itself.
  const env: NodeJS.ProcessEnv = { ...sandboxEnv(home), WEBKIT_DISABLE_DMABUF_RENDERER: "1" };
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driverArgs = [`--port=${port}`, "--host=127.0.0.1"];
  const limit = options.descriptorLimit;
  const driver = limit
    ? spawn("prlimit", [`--nofile=${limit}:${limit}`, "--", "WebKitWebDriver", ...driverArgs], { env, stdio: ["ignore", "pipe", "pipe"] })
    : spawn("WebKitWebDriver", driverArgs, { env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  driver.stdout?.on("data", (d) => (log += d));
  driver.stderr?.on("data", (d) => (log += d));
  try {
    await waitForDriver(base, driver);
    const session = await newSession(base, {
      ...(options.browser ? {} : { browserName: "quillBrace" }),
      "webkitgtk:browserOptions": options.browser
        ? { binary: options.browser, args: ["--automation"] }
        : { binary: testHost, args: ["--automation", ...(options.hostArgs ?? []), ...extraHostArgs] },
    });
    // The window appears at the loop's first ready event; wait for the page to be there.
    for (let attempt = 0; !options.browser && attempt < 100; attempt++) {
      const url = await session.url().catch(() => "");
      if (url.startsWith(pageOrigin)) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    return {
      session,
      home,
      dataDir: join(env.XDG_DATA_HOME!, "com.quillbrace.desktop"),
      output: () => log,
      async stop() {
        await session.close().catch(() => undefined);
        driver.kill("SIGTERM");
        await new Promise((r) => driver.once("exit", r));
      },
    };
  } catch (failure) {
    driver.kill("SIGKILL");
    throw new Error(`${String(failure)}\n--- driver output ---\n${log}`, { cause: failure });
  }
}

export function removeHome(home: string) {
  rmSync(home, { recursive: true, force: true });
}
