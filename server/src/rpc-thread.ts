// One thread of the server's pool: it answers RPC requests and stores uploads on a database
// connection of its own, so that the event loop which takes every request never waits for a
// large read, a large write or a long batch. The readers answer queries; the single writer
// answers mutations and reads and stores uploads, while WAL lets the readers go on.
import { parentPort, workerData } from "node:worker_threads";
import { fetchRequestHandler } from "@trpc/server/adapters/fetch";
import { openDatabase } from "./db.js";
import { seedDemoData } from "./demo.js";
import { ServiceError } from "./errors.js";
import { appRouter } from "./router.js";
import { MAX_INPUT_DEPTH, nestingDepth, rpcErrorBody } from "./rpc-shape.js";
import { Sessions } from "./session.js";
import { SqliteService } from "./store/index.js";
import type { RpcContext } from "./trpc.js";
import type { AuthUser } from "./types.js";
import { storeSpooledUpload, uploadRefusalOf } from "./upload.js";

export interface ThreadConfig {
  dbPath: string;
  signingKey: string;
  tokenLifetimeSeconds: number;
}

export type ToThread =
  | { kind: "rpc"; id: number; method: string; url: string; headers: [string, string][]; hasBody: boolean }
  | { kind: "chunk"; id: number; data: Uint8Array }
  | { kind: "end"; id: number }
  | { kind: "drop"; id: number }
  | { kind: "upload"; id: number; user: AuthUser; spoolDir: string; contentType: string; limitBytes: number };

export type FromThread =
  | { kind: "ready" }
  | { kind: "answer"; id: number; status: number; headers: [string, string][]; body: ArrayBuffer }
  | { kind: "imported"; id: number; result: { commitId: string; versionNo: number; fileCount: number } }
  | {
      kind: "failed";
      id: number;
      service: { code: ServiceError["code"]; message: string } | null;
      refusal: { status: number; message: string } | null;
      message: string;
    }
  | { kind: "log"; line: string };

const TOO_DEEP = `Input is nested more than ${MAX_INPUT_DEPTH} levels deep`;

const port = parentPort!;
const config = workerData as ThreadConfig;
const db = openDatabase(config.dbPath);
const service = new SqliteService(db, seedDemoData);
const sessions = new Sessions(db, config.signingKey, config.tokenLifetimeSeconds);
const post = (message: FromThread, transfer: ArrayBuffer[] = []) => port.postMessage(message, transfer);

const pending = new Map<number, { method: string; url: string; headers: [string, string][]; chunks: Uint8Array[] }>();

async function answer(id: number, method: string, url: string, headers: [string, string][], body: Buffer | null): Promise<void> {
  const input = body !== null ? body.toString("utf8") : (new URL(url).searchParams.get("input") ?? "");
  let response: Response;
  if (nestingDepth(input, MAX_INPUT_DEPTH) > MAX_INPUT_DEPTH) {
    response = new Response(rpcErrorBody("BAD_REQUEST", 400, TOO_DEEP), { status: 400, headers: { "content-type": "application/json" } });
  } else {
    const req = new Request(url, { method, headers, body: body !== null ? input : undefined });
    response = await fetchRequestHandler({
      router: appRouter,
      endpoint: "/api/trpc",
      req,
      createContext: (): RpcContext => {
        const auth = sessions.authenticate(req.headers.get("authorization") ?? undefined);
        return { service, user: auth.user, authProblem: auth.problem ?? "" };
      },
      onError: ({ error, path }) => {
        if (error.code === "INTERNAL_SERVER_ERROR") post({ kind: "log", line: `rpc ${path ?? "?"} failed: ${error.cause?.stack ?? error.stack ?? error.message}` });
      },
    });
  }
  const bytes = await response.arrayBuffer();
  post({ kind: "answer", id, status: response.status, headers: [...response.headers], body: bytes }, [bytes]);
}

const fail = (id: number, err: unknown) =>
  post({
    kind: "failed",
    id,
    service: err instanceof ServiceError ? { code: err.code, message: err.message } : null,
    refusal: uploadRefusalOf(err),
    message: (err as Error)?.stack ?? String(err),
  });

port.on("message", (m: ToThread) => {
  switch (m.kind) {
    case "rpc":
      if (!m.hasBody) answer(m.id, m.method, m.url, m.headers, null).catch((err) => fail(m.id, err));
      else pending.set(m.id, { method: m.method, url: m.url, headers: m.headers, chunks: [] });
      break;
    case "chunk":
      pending.get(m.id)?.chunks.push(m.data);
      break;
    case "end": {
      const r = pending.get(m.id);
      pending.delete(m.id);
      if (r) answer(m.id, r.method, r.url, r.headers, Buffer.concat(r.chunks)).catch((err) => fail(m.id, err));
      break;
    }
    case "drop":
      pending.delete(m.id);
      fail(m.id, new Error("the request was given up"));
      break;
    case "upload":
      storeSpooledUpload(service.components, m.user, m.spoolDir, m.contentType, m.limitBytes).then(
        (result) => post({ kind: "imported", id: m.id, result }),
        (err) => fail(m.id, err),
      );
      break;
  }
});

post({ kind: "ready" });
