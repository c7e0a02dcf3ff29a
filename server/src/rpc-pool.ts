import type { IncomingMessage, ServerResponse } from "node:http";
import { Worker } from "node:worker_threads";
import { ServiceError } from "./errors.js";
import { rpcErrorBody, type RpcErrorCode } from "./rpc-shape.js";
import type { FromThread, ThreadConfig, ToThread } from "./rpc-thread.js";
import { uploadRefusal } from "./upload.js";
import type { AuthUser } from "./types.js";
import { threadModule } from "./workers/thread-module.js";

const THREAD_ENTRY = new URL("./rpc-thread.ts", import.meta.url);

// Headers that belong to this connection, not to the request the threads see.
const HOP_HEADERS = new Set(["host", "connection", "keep-alive", "content-length", "transfer-encoding", "upgrade", "expect", "te", "trailer"]);

type Waiter = { settle: (m: FromThread) => void };

class Thread {
  readonly worker: Worker;
  readonly ready: Promise<void>;
  busy = 0;
  private readonly waiting = new Map<number, Waiter>();
  private ended = false;

  constructor(module: URL, config: ThreadConfig, log: (line: string) => void, onLost: (t: Thread) => void) {
    this.worker = new Worker(module, { workerData: config });
    this.ready = new Promise((resolve, reject) => {
      const early = (err: unknown) => reject(err instanceof Error ? err : new Error(`the server thread ended at start (${String(err)})`));
      this.worker.once("error", early);
      this.worker.once("exit", early);
      this.worker.on("message", (m: FromThread) => {
        if (m.kind === "ready") {
          this.worker.off("error", early);
          this.worker.off("exit", early);
          resolve();
        } else if (m.kind === "log") log(m.line);
        else {
          const w = this.waiting.get(m.id);
          this.waiting.delete(m.id);
          this.busy--;
          w?.settle(m);
        }
      });
    });
    this.worker.on("error", (err) => log(`server thread failed: ${err.stack ?? err.message}`));
    this.worker.on("exit", () => {
      if (this.ended) return;
      this.ended = true;
      for (const [id, w] of this.waiting) w.settle({ kind: "failed", id, service: null, refusal: null, message: "the server thread ended" });
      this.waiting.clear();
      onLost(this);
    });
  }

  send(message: ToThread, settle: (m: FromThread) => void): void {
    this.busy++;
    this.waiting.set(message.id, { settle });
    this.worker.postMessage(message);
  }

  post(message: ToThread): void {
    this.worker.postMessage(message);
  }

  async stop(): Promise<void> {
    this.ended = true;
    await this.worker.terminate();
  }
}

export interface PoolOptions extends ThreadConfig {
  readers: number;
  maxBodyBytes: number;
  /** A body that sends nothing for this long is given up. */
  stallMs: number;
  log: (line: string) => void;
}

function sendRpcError(res: ServerResponse, status: number, code: RpcErrorCode, message: string): void {
  const body = rpcErrorBody(code, status, message);
  res.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body), Connection: "close" });
  res.end(body);
}

/**
 * The threads that do the server's work: readers for queries (each request to the least busy
 * one), one writer for mutations and uploads. The event loop only moves bytes between the
 * connections and the threads.
 */
export class RpcPool {
  private readers: Thread[] = [];
  private writer!: Thread;
  private nextId = 1;
  private closed = false;
  private readonly options: PoolOptions;
  private readonly module: URL;

  private constructor(options: PoolOptions, module: URL) {
    this.options = options;
    this.module = module;
  }

  static async start(options: PoolOptions): Promise<RpcPool> {
    const pool = new RpcPool(options, await threadModule(THREAD_ENTRY));
    pool.writer = pool.spawn(true);
    pool.readers = Array.from({ length: options.readers }, () => pool.spawn(false));
    try {
      await Promise.all([pool.writer, ...pool.readers].map((t) => t.ready));
    } catch (err) {
      await pool.close();
      throw err;
    }
    return pool;
  }

  private spawn(writer: boolean): Thread {
    const { dbPath, signingKey, tokenLifetimeSeconds, log } = this.options;
    return new Thread(this.module, { dbPath, signingKey, tokenLifetimeSeconds }, log, (lost) => {
      if (this.closed) return;
      log("a server thread ended; starting another");
      const next = this.spawn(writer);
      if (writer) this.writer = next;
      else this.readers = this.readers.map((t) => (t === lost ? next : t));
    });
  }

  private leastBusyReader(): Thread {
    return this.readers.reduce((best, t) => (t.busy < best.busy ? t : best));
  }

  /** Answers one request to the RPC endpoint: queries on a reader, mutations on the writer. */
  handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const hasBody = req.method !== "GET" && req.method !== "HEAD";
    const thread = hasBody ? this.writer : this.leastBusyReader();
    const id = this.nextId++;
    const headers: [string, string][] = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      const name = req.rawHeaders[i]!.toLowerCase();
      if (!HOP_HEADERS.has(name)) headers.push([name, req.rawHeaders[i + 1]!]);
    }
    return new Promise<void>((resolve) => {
      thread.send({ kind: "rpc", id, method: req.method ?? "GET", url: `http://localhost${req.url ?? "/"}`, headers, hasBody }, (m) => {
        if (res.headersSent) {
          // Answered already: the body was refused or given up.
        } else if (m.kind === "answer") {
          const body = Buffer.from(m.body);
          res.writeHead(m.status, [...m.headers.filter(([n]) => !HOP_HEADERS.has(n)), ["content-length", String(body.length)]]);
          res.end(body);
        } else {
          if (m.kind === "failed") this.options.log(`rpc request failed: ${m.message}`);
          sendRpcError(res, 500, "INTERNAL_SERVER_ERROR", "Internal server error");
        }
        resolve();
      });
      if (hasBody) this.forwardBody(req, res, thread, id);
    });
  }

  /** Streams the body to the thread as it arrives, within the size bound and the stall time. */
  private forwardBody(req: IncomingMessage, res: ServerResponse, thread: Thread, id: number): void {
    const { maxBodyBytes, stallMs } = this.options;
    let size = 0;
    let done = false;
    const giveUp = (status: number, code: RpcErrorCode, message: string) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      thread.post({ kind: "drop", id });
      req.removeAllListeners("data");
      sendRpcError(res, status, code, message);
      req.resume();
      res.once("finish", () => req.destroy());
    };
    const timer = setTimeout(() => giveUp(408, "TIMEOUT", `The request stalled: nothing arrived for ${stallMs / 1000} seconds`), stallMs);
    req.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > maxBodyBytes) return giveUp(413, "PAYLOAD_TOO_LARGE", `Request body is larger than the limit of ${maxBodyBytes} bytes`);
      timer.refresh();
      thread.post({ kind: "chunk", id, data: chunk });
    });
    req.on("end", () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      thread.post({ kind: "end", id });
    });
    req.on("error", () => giveUp(400, "BAD_REQUEST", "The request body could not be read"));
  }

  /** Reads and stores the upload whose body `handleUpload` spooled into `spoolDir`, on the writer. */
  storeUpload(user: AuthUser, spoolDir: string, contentType: string, limitBytes: number) {
    const id = this.nextId++;
    return new Promise<{ commitId: string; versionNo: number; fileCount: number }>((resolve, reject) => {
      this.writer.send({ kind: "upload", id, user, spoolDir, contentType, limitBytes }, (m) => {
        if (m.kind === "imported") resolve(m.result);
        else if (m.kind === "failed") {
          if (m.refusal) reject(uploadRefusal(m.refusal.status, m.refusal.message));
          else reject(m.service ? new ServiceError(m.service.code, m.service.message) : new Error(m.message));
        } else reject(new Error(`unexpected answer ${m.kind}`));
      });
    });
  }

  async close(): Promise<void> {
    this.closed = true;
    await Promise.all([this.writer, ...this.readers].filter(Boolean).map((t) => t.stop()));
  }
}
