import { randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { createHTTPHandler } from "@trpc/server/adapters/standalone";
import { hashPassword, resolveSigningKey, verifyPassword } from "./auth.js";
import { openDatabase } from "./db.js";
import { seedDemoData } from "./demo.js";
import { handleLogin, sendJson } from "./login.js";
import { appRouter } from "./router.js";
import { Sessions } from "./session.js";
import { DEFAULTS, DEFAULT_DEMO_PASSWORD, demoUsersFrom, type Settings } from "./settings.js";
import { SqliteService } from "./store.js";
import type { RpcContext } from "./trpc.js";
import { handleUpload, removeLeftoverSpools } from "./upload.js";

export interface ServerOptions extends Partial<Settings> {
  /** Where start-up and failure lines go; stderr when not given. */
  log?: (line: string) => void;
  /** Told of every request as it arrives, with its method and path and query (tests watch a client's traffic). */
  onRequest?: (method: string, url: string) => void;
  /** Where uploads are spooled; the system's temporary folder when not given. */
  spoolDir?: string;
}

export interface RunningServer {
  url: string;
  port: number;
  settings: Settings;
  close(): Promise<void>;
}

const RPC_PREFIX = "/api/trpc/";
// Batched GETs carry every input in the URL and the client sets no limit on it.
const MAX_HEADER_BYTES = 64 * 1024 * 1024;

function withDefaults(options: ServerOptions): Settings {
  const dbPath = options.dbPath ?? (options.dataDir ? `${options.dataDir}/quillbrace.db` : ":memory:");
  return {
    host: options.host ?? DEFAULTS.host,
    port: options.port ?? DEFAULTS.port,
    dataDir: options.dataDir ?? "",
    dbPath,
    tokenLifetimeSeconds: options.tokenLifetimeSeconds ?? DEFAULTS.tokenLifetimeSeconds,
    signingKey: options.signingKey,
    uploadLimitBytes: options.uploadLimitBytes ?? DEFAULTS.uploadLimitBytes,
    demoPassword: options.demoPassword ?? DEFAULT_DEMO_PASSWORD,
    demoUsers: options.demoUsers ?? demoUsersFrom({}),
  };
}

/** Creates the sign-in accounts, and resets a password that no longer matches the setting. */
async function ensureDemoUsers(service: SqliteService, settings: Settings): Promise<void> {
  for (const u of settings.demoUsers) {
    const existing = service.userByEmail(u.email);
    const current = existing?.passwordHash ? await verifyPassword(settings.demoPassword, existing.passwordHash) : false;
    service.upsertUser(u.email, u.name, u.roles, current ? null : await hashPassword(settings.demoPassword));
  }
}

/**
 * Starts the stand-in server. With no data directory and no key the database
 * lives in memory and the token key is random for this run (for tests).
 */
export async function startServer(options: ServerOptions = {}): Promise<RunningServer> {
  const settings = withDefaults(options);
  const log = options.log ?? ((line: string) => process.stderr.write(`${line}\n`));
  const spoolRoot = options.spoolDir ?? tmpdir();
  const leftovers = removeLeftoverSpools(spoolRoot);
  if (leftovers.length > 0) log(`removed ${leftovers.length} upload spool folder(s) left by servers that ended: ${leftovers.join(", ")}`);
  const db = openDatabase(settings.dbPath);
  const service = new SqliteService(db, seedDemoData);
  await ensureDemoUsers(service, settings);
  const dummyHash = await hashPassword(randomBytes(16).toString("hex"));
  const sessions = new Sessions(service, resolveSigningKey(settings.signingKey, settings.dataDir || undefined), settings.tokenLifetimeSeconds);

  const rpc = createHTTPHandler({
    router: appRouter,
    basePath: RPC_PREFIX,
    maxBodySize: settings.uploadLimitBytes,
    createContext: ({ req }): RpcContext => {
      const auth = sessions.authenticate(req.headers.authorization);
      return { service, user: auth.user, authProblem: auth.problem ?? "" };
    },
    onError: ({ error, path }) => {
      if (error.code === "INTERNAL_SERVER_ERROR") log(`rpc ${path ?? "?"} failed: ${error.cause?.stack ?? error.stack ?? error.message}`);
    },
  });

  const route = async (req: IncomingMessage, res: ServerResponse) => {
    const path = new URL(req.url ?? "/", "http://localhost").pathname;
    if (path.startsWith(RPC_PREFIX)) return rpc(req, res);
    if (path === "/api/auth/desktop-login") return handleLogin(req, res, service, sessions, dummyHash);
    if (path === "/api/agent/sync") return handleUpload(req, res, service, sessions, settings.uploadLimitBytes, spoolRoot);
    sendJson(res, 404, { error: `Not found: ${path}` });
  };

  const server = createServer({ maxHeaderSize: MAX_HEADER_BYTES }, (req, res) => {
    options.onRequest?.(req.method ?? "", req.url ?? "");
    route(req, res).catch((err: unknown) => {
      log(`${req.method} ${req.url?.split("?")[0]} failed: ${(err as Error)?.stack ?? String(err)}`);
      if (!res.headersSent) sendJson(res, 500, { error: "Internal server error" });
      else res.destroy();
    });
  });

  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(settings.port, settings.host, () => {
      server.off("error", reject);
      resolve();
    });
  });
  const port = (server.address() as AddressInfo).port;
  const host = settings.host.includes(":") ? `[${settings.host}]` : settings.host;

  return {
    url: `http://${host}:${port}`,
    port,
    settings: { ...settings, port },
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => {
          db.close();
          resolve();
        });
        server.closeAllConnections();
      }),
  };
}
