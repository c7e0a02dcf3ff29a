import busboy from "busboy";
import { closeSync, createReadStream, createWriteStream, mkdtempSync, openSync, readdirSync, readSync, rmSync } from "node:fs";
import type { Readable } from "node:stream";
import { rm } from "node:fs/promises";
import { join } from "node:path";
import type { IncomingMessage, ServerResponse } from "node:http";
import { HTTP_STATUS, ServiceError } from "./errors.js";
import { sendJson } from "./login.js";
import { boundaryOf, PartHeaders } from "./multipart.js";
import { firstDuplicate, relativePathProblem } from "./paths.js";
import type { Sessions } from "./session.js";
import type { RpcPool } from "./rpc-pool.js";
import type { Components } from "./store/components.js";
import type { AuthUser } from "./types.js";

const MAX_FIELD_BYTES = 64 * 1024;
const NO_FILE_NAME = "A file part of the upload has no file name";
const ACCEPTED_KINDS = ["baseline"] as const;

class UploadRefused extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

// Spool folders carry the server's process id, so leftovers of a server that died can be told
// from those of one still running (several may share the temporary folder).
const SPOOL_PREFIX = "qb-upload-";

function processIsAlive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return (err as NodeJS.ErrnoException).code === "EPERM";
  }
}

/** A private folder for one upload's spool, or for a database kept only while the server runs. */
export function makeSpoolDir(spoolRoot: string): string {
  return mkdtempSync(join(spoolRoot, `${SPOOL_PREFIX}${process.pid}-`));
}

/** Removes the spool folders of servers that ended without cleaning up (a kill -9); answers their names. */
export function removeLeftoverSpools(spoolRoot: string): string[] {
  const removed: string[] = [];
  for (const name of readdirSync(spoolRoot)) {
    const pid = new RegExp(`^${SPOOL_PREFIX}(\\d+)-`).exec(name)?.[1];
    if (pid === undefined || processIsAlive(Number(pid))) continue;
    rmSync(join(spoolRoot, name), { recursive: true, force: true });
    removed.push(name);
  }
  return removed;
}

/**
 * POST /api/agent/sync: a multipart form with deviceId, message, kind and one
 * "file" part per file, named by its relative path. The event loop only writes
 * the body as it arrives into a private temporary folder (named by us, never
 * by the sender), so a large upload is never held in memory; the pool's writer
 * then reads the form from there and stores the files in one transaction.
 */
export async function handleUpload(
  req: IncomingMessage,
  res: ServerResponse,
  pool: RpcPool,
  sessions: Sessions,
  limits: { bytes: number; stallMs: number },
  spoolRoot: string,
): Promise<void> {
  const refuse = (status: number, error: string) => {
    // Whatever is left of the body is read and dropped; the connection then closes.
    res.setHeader("Connection", "close");
    sendJson(res, status, { error });
    req.unpipe();
    req.resume();
  };
  if (req.method !== "POST") {
    res.setHeader("Allow", "POST");
    return refuse(405, "Use POST to upload");
  }
  const auth = sessions.authenticate(req.headers.authorization);
  if (!auth.user) return refuse(401, auth.problem);
  const contentType = req.headers["content-type"] ?? "";
  if (!/^multipart\/form-data\b/i.test(contentType)) {
    return refuse(400, "Upload must be a multipart/form-data body");
  }
  const limitBytes = limits.bytes;
  const declared = Number(req.headers["content-length"]);
  if (Number.isFinite(declared) && declared > limitBytes) {
    return refuse(413, `Upload is larger than the limit of ${limitBytes} bytes`);
  }

  const spoolDir = makeSpoolDir(spoolRoot);
  try {
    await receiveBody(req, join(spoolDir, BODY_FILE), limitBytes, limits.stallMs);
    const commit = await pool.storeUpload(auth.user, spoolDir, contentType, limitBytes);
    await rm(spoolDir, { recursive: true, force: true });
    sendJson(res, 200, commit);
  } catch (err) {
    // Removed before the answer, without holding the event loop (a large file takes a while).
    await rm(spoolDir, { recursive: true, force: true });
    if (err instanceof UploadRefused) return refuse(err.status, err.message);
    if (err instanceof ServiceError) return refuse(HTTP_STATUS[err.code], err.message);
    throw err;
  }
}

const BODY_FILE = "body";
const PARTS_FILE = "parts";

/** Writes the body to `path` as it arrives; only a body that stops arriving is given up, however long a slow one takes. */
function receiveBody(req: IncomingMessage, path: string, limitBytes: number, stallMs: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const out = createWriteStream(path, { mode: 0o600 });
    let received = 0;
    let failed = false;
    const fail = (refusal: Error) => {
      if (failed) return;
      failed = true;
      clearTimeout(stall);
      req.unpipe(out);
      req.resume();
      out.destroy();
      reject(refusal);
    };
    const stall = setTimeout(() => fail(new UploadRefused(408, `The upload stalled: nothing arrived for ${stallMs / 1000} seconds`)), stallMs);
    req.on("data", (chunk: Buffer) => {
      stall.refresh();
      received += chunk.length;
      if (received > limitBytes) fail(new UploadRefused(413, `Upload is larger than the limit of ${limitBytes} bytes`));
    });
    req.on("error", (err) => fail(err));
    out.on("error", () => fail(new UploadRefused(500, "The upload could not be stored")));
    out.on("finish", () => {
      clearTimeout(stall);
      if (!failed) resolve();
    });
    req.pipe(out);
  });
}

/** A refusal of an upload, as the writer reports it back. */
export function uploadRefusalOf(err: unknown): { status: number; message: string } | null {
  return err instanceof UploadRefused ? { status: err.status, message: err.message } : null;
}

export function uploadRefusal(status: number, message: string): Error {
  return new UploadRefused(status, message);
}

/**
 * In the pool's writer: reads the form spooled by `handleUpload`, checks it, and stores its
 * files as the device's baseline.
 */
export async function storeSpooledUpload(
  components: Components,
  user: AuthUser,
  spoolDir: string,
  contentType: string,
  limitBytes: number,
): Promise<{ commitId: string; versionNo: number; fileCount: number }> {
  const spool = join(spoolDir, PARTS_FILE);
  const result = await receive(createReadStream(join(spoolDir, BODY_FILE)), contentType, spool, limitBytes);
  const deviceId = result.fields.get("deviceId")?.trim();
  if (!deviceId) throw new UploadRefused(400, "deviceId is required");
  const kind = result.fields.get("kind") ?? "baseline";
  if (!(ACCEPTED_KINDS as readonly string[]).includes(kind)) {
    throw new UploadRefused(400, `Unsupported kind ${JSON.stringify(kind)}; expected "baseline"`);
  }
  if (result.files.length === 0) throw new UploadRefused(400, "The upload holds no files");
  const dup = firstDuplicate(result.files.map((f) => f.path));
  if (dup !== null) throw new UploadRefused(400, `Duplicate file path: ${dup}`);
  const sent = result.fields.get("message");
  const message = sent !== undefined && sent.trim() !== "" ? sent : "Import";
  const fd = openSync(spool, "r");
  try {
    const commit = components.importTree(
      user,
      deviceId,
      "baseline",
      message,
      result.files.map((f) => ({
        path: f.path,
        content: () => {
          const bytes = Buffer.allocUnsafe(f.length);
          let at = 0;
          for (const [offset, length] of f.pieces) {
            for (let done = 0; done < length; ) done += readSync(fd, bytes, at + done, length - done, offset + done);
            at += length;
          }
          return bytes;
        },
      })),
    );
    return { commitId: commit.commitId, versionNo: Number(commit.versionNo), fileCount: commit.fileCount };
  } finally {
    closeSync(fd);
  }
}

/** A file of an upload: its bytes are the pieces [offset, length] of the parts spool, in order. */
interface SpooledFile {
  path: string;
  pieces: [number, number][];
  length: number;
}

function receive(
  req: Readable,
  contentType: string,
  spool: string,
  limitBytes: number,
): Promise<{ fields: Map<string, string>; files: SpooledFile[] }> {
  return new Promise((resolve, reject) => {
    const fields = new Map<string, string>();
    const files: SpooledFile[] = [];
    let failure: UploadRefused | null = null;
    let partsRead = 0;
    let spooled = 0;
    const ends: Promise<void>[] = [];
    const fail = (status: number, message: string) => {
      failure ??= new UploadRefused(status, message);
    };

    let bb: busboy.Busboy;
    const boundary = boundaryOf(contentType);
    if (boundary === null) {
      reject(new UploadRefused(400, "Malformed multipart body: the content type names no boundary"));
      return;
    }
    const source = new PartHeaders(boundary);
    try {
      bb = busboy({
        headers: { "content-type": contentType },
        // Keep the relative path of each file name, and read it as UTF-8 as browsers send it.
        preservePath: true,
        defParamCharset: "utf8",
        limits: { fileSize: limitBytes, fieldSize: MAX_FIELD_BYTES, fields: 100 },
      });
    } catch (err) {
      reject(new UploadRefused(400, `Malformed multipart body: ${(err as Error).message}`));
      return;
    }
    const out = createWriteStream(spool, { mode: 0o600 });
    out.on("error", () => fail(500, "The upload could not be stored"));

    bb.on("field", (name, value, info) => {
      partsRead++;
      if (name === "file") return fail(400, NO_FILE_NAME);
      if (info.valueTruncated || info.nameTruncated) return fail(413, `Form field ${name} is too long`);
      fields.set(name, value);
    });

    bb.on("file", (name, stream, info) => {
      partsRead++;
      if (name === "file" && info.filename === undefined) {
        stream.resume();
        return fail(400, NO_FILE_NAME);
      }
      // The form encoding writes these three characters of a file name as escapes.
      const path = (info.filename ?? "").replace(/%(22|0D|0A)/gi, (_m, hex: string) => String.fromCharCode(parseInt(hex, 16)));
      if (name !== "file") {
        stream.resume();
        return fail(400, `Unexpected file part ${JSON.stringify(name)}`);
      }
      const problem = relativePathProblem(path);
      if (problem || failure) {
        stream.resume();
        if (problem) fail(400, problem);
        return;
      }
      // A part's bytes may still be coming when the next part begins: each file keeps the
      // stretches of the spool that its bytes went to.
      const file: SpooledFile = { path, pieces: [], length: 0 };
      files.push(file);
      ends.push(new Promise<void>((done) => stream.once("close", done)));
      // A stream cut short by a refusal reports it here; the refusal is the answer.
      stream.on("error", () => {});
      stream.on("limit", () => fail(413, `File ${path} is larger than the limit of ${limitBytes} bytes`));
      // Never paused: a paused part would let the next one's bytes in before its own.
      stream.on("data", (chunk: Buffer) => {
        const last = file.pieces.at(-1);
        if (last && last[0] + last[1] === spooled) last[1] += chunk.length;
        else file.pieces.push([spooled, chunk.length]);
        file.length += chunk.length;
        spooled += chunk.length;
        out.write(chunk);
      });
    });

    bb.on("filesLimit", () => fail(413, "Too many files in the upload"));
    bb.on("fieldsLimit", () => fail(413, "Too many form fields in the upload"));
    bb.on("error", (err) => {
      out.destroy();
      reject(failure ?? new UploadRefused(400, `Malformed multipart body: ${(err as Error).message}`));
    });
    bb.on("close", () => {
      // Every part of the body is a field or a file, or the upload is refused: none is dropped.
      if (partsRead < source.parts) fail(400, "A part of the upload has headers that cannot be read; nothing was stored");
      void Promise.all(ends).then(() => out.end(() => (failure ? reject(failure) : resolve({ fields, files }))));
    });
    req.on("error", (err) => {
      out.destroy();
      reject(err);
    });
    req.pipe(source).pipe(bb);
  });
}
