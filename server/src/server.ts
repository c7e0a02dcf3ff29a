import { randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import type { Duplex } from "node:stream";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { hashPassword, resolveSigningKey, verifyPassword } from "./auth.js";
import { openDatabase, type Db } from "./db.js";
import { handleLogin, sendJson } from "./login.js";
import { RpcPool } from "./rpc-pool.js";
import { rpcErrorBody } from "./rpc-shape.js";
import { Sessions } from "./session.js";
import { DEFAULTS, DEFAULT_DEMO_PASSWORD, demoUsersFrom, type Settings } from "./settings.js";
import { retireSignInAccountsExcept, upsertUser, userByEmail } from "./store/users.js";
import { handleUpload, makeSpoolDir, removeLeftoverSpools } from "./upload.js";

export interface ServerOptions extends Partial<Settings> {
  /** Where start-up and failure lines go; stderr when not given. */
  log?: (line: string) => void;
  /** Told of every request as it arrives, with its method and path and query (tests watch a client's traffic). */
  onRequest?: (method: string, url: string) => void;
  /** Where uploads are spooled; the system's temporary folder when not given. */
  spoolDir?: string;
  /** How long a request body may send nothing before it is given up; a minute when not given. */
  stallMs?: number;
  /** Threads answering queries; three when not given. */
  readers?: number;
}

export interface RunningServer {
  url: string;
  port: number;
  settings: Settings;
  close(): Promise<void>;
}

const RPC_PREFIX = "/api/trpc/";
// Batched GETs carry every input in the URL. A mebibyte holds a batch of some thousands of calls
// (5,000 catalog.listPlants take 0.6 MiB); headers beyond it are refused at once.
export const MAX_HEADER_BYTES = 1024 * 1024;
const STALL_MS = 60_000;
const READERS = 3;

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

/**
 * Creates the sign-in accounts, resets a password that no longer matches the setting, and
 * retires the accounts of an earlier list that this one no longer names.
 */
async function ensureDemoUsers(db: Db, settings: Settings, log: (line: string) => void): Promise<void> {
  for (const u of settings.demoUsers) {
    const existing = userByEmail(db, u.email);
    const current = existing?.passwordHash ? await verifyPassword(settings.demoPassword, existing.passwordHash) : false;
    upsertUser(db, u.email, u.name, u.roles, current ? null : await hashPassword(settings.demoPassword));
  }
  const retired = retireSignInAccountsExcept(db, settings.demoUsers.map((u) => u.email));
  if (retired.length > 0) log(`sign-in accounts no longer listed, retired: ${retired.join(", ")}`);
}

const TOO_LARGE_HEADERS = `Request headers are larger than the limit of ${MAX_HEADER_BYTES} bytes`;

/**
 * Requests the HTTP parser refuses. Headers over the bound get a JSON 431 at once, in the form
 * the RPC client reads (its batches are what grows them); the rest of the connection is dropped.
 */
const answered = new WeakSet<Duplex>();

function answerClientError(err: NodeJS.ErrnoException, socket: Duplex): void {
  // The parser reports again for the bytes that follow; the first report is answered.
  if (answered.has(socket)) return;
  answered.add(socket);
  if (!socket.writable) return void socket.destroy();
  const [status, reason, body] =
    err.code === "HPE_HEADER_OVERFLOW"
      ? [431, "Request Header Fields Too Large", rpcErrorBody("BAD_REQUEST", 431, TOO_LARGE_HEADERS)]
      : [400, "Bad Request", JSON.stringify({ error: "Malformed HTTP request" })];
  socket.end(
    `HTTP/1.1 ${status} ${reason}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
  // What the sender still writes is read and dropped for a moment, so that it can read the answer.
  socket.on("data", () => {});
  setTimeout(() => socket.destroy(), 2000).unref();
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
  // The pool's threads each open the database, so one kept only for this run is a file too.
  const scratch = settings.dbPath === ":memory:" ? makeSpoolDir(tmpdir()) : null;
  const dbFile = scratch ? join(scratch, "quillbrace.db") : settings.dbPath;
  const db = openDatabase(dbFile);
  const signingKey = resolveSigningKey(settings.signingKey, settings.dataDir || undefined);
  const stallMs = options.stallMs ?? STALL_MS;
  // The threads start while the accounts are made here: nothing else writes meanwhile.
  const starting = RpcPool.start({
    dbPath: dbFile,
    signingKey,
    tokenLifetimeSeconds: settings.tokenLifetimeSeconds,
    readers: options.readers ?? READERS,
    maxBodyBytes: settings.uploadLimitBytes,
    stallMs,
    log,
  });
  // Settled at once, so that a failure of the accounts does not leave it unobserved.
  starting.catch(() => {});
  let dummyHash: string;
  try {
    await ensureDemoUsers(db, settings, log);
    dummyHash = await hashPassword(randomBytes(16).toString("hex"));
  } catch (err) {
    await (await starting).close();
    throw err;
  }
  const pool = await starting;
  const sessions = new Sessions(db, signingKey, settings.tokenLifetimeSeconds);

  const route = async (req: IncomingMessage, res: ServerResponse) => {
    const path = new URL(req.url ?? "/", "http://localhost").pathname;
    if (path.startsWith(RPC_PREFIX)) return pool.handle(req, res);
    if (path === "/api/auth/desktop-login") return handleLogin(req, res, db, sessions, dummyHash);
    if (path === "/api/agent/sync") return handleUpload(req, res, pool, sessions, { bytes: settings.uploadLimitBytes, stallMs }, spoolRoot);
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
  // A body still arriving is never cut by a total time; the stall time above guards the idle ones.
  server.requestTimeout = 0;
  server.on("clientError", (err: NodeJS.ErrnoException, socket) => answerClientError(err, socket));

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
          void pool.close().then(() => {
            db.close();
            if (scratch) rmSync(scratch, { recursive: true, force: true });
            resolve();
          });
        });
        server.closeAllConnections();
      }),
  };
}
