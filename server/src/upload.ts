import busboy from "busboy";
import { createWriteStream, mkdtempSync, readdirSync, readFileSync, rmSync, type WriteStream } from "node:fs";
import { join } from "node:path";
import type { IncomingMessage, ServerResponse } from "node:http";
import { HTTP_STATUS, ServiceError } from "./errors.js";
import { sendJson } from "./login.js";
import { boundaryOf, PartHeaders } from "./multipart.js";
import { firstDuplicate, relativePathProblem } from "./paths.js";
import type { Sessions } from "./session.js";
import type { SqliteService } from "./store.js";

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

interface SpooledFile {
  path: string;
  spool: string;
}

/**
 * POST /api/agent/sync: a multipart form with deviceId, message, kind and one
 * "file" part per file, named by its relative path. Files are spooled to a
 * private temporary folder (named by us, never by the sender) so a large
 * upload is not held in memory, then stored in one transaction.
 */
export async function handleUpload(
  req: IncomingMessage,
  res: ServerResponse,
  service: SqliteService,
  sessions: Sessions,
  limitBytes: number,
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
  const user = auth.user;
  if (!/^multipart\/form-data\b/i.test(req.headers["content-type"] ?? "")) {
    return refuse(400, "Upload must be a multipart/form-data body");
  }
  const declared = Number(req.headers["content-length"]);
  if (Number.isFinite(declared) && declared > limitBytes) {
    return refuse(413, `Upload is larger than the limit of ${limitBytes} bytes`);
  }

  const spoolDir = mkdtempSync(join(spoolRoot, `${SPOOL_PREFIX}${process.pid}-`));
  try {
    const result = await receive(req, spoolDir, limitBytes);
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
    const commit = service.importTree(
      user,
      deviceId,
      "baseline",
      message,
      result.files.map((f) => ({ path: f.path, content: () => readFileSync(f.spool) })),
    );
    sendJson(res, 200, { fileCount: commit.fileCount, versionNo: Number(commit.versionNo), commitId: commit.commitId });
  } catch (err) {
    if (err instanceof UploadRefused) return refuse(err.status, err.message);
    if (err instanceof ServiceError) return refuse(HTTP_STATUS[err.code], err.message);
    throw err;
  } finally {
    rmSync(spoolDir, { recursive: true, force: true });
  }
}

function receive(req: IncomingMessage, spoolDir: string, limitBytes: number): Promise<{ fields: Map<string, string>; files: SpooledFile[] }> {
  return new Promise((resolve, reject) => {
    const fields = new Map<string, string>();
    const files: SpooledFile[] = [];
    const writes: Promise<void>[] = [];
    const outs: WriteStream[] = [];
    let failure: UploadRefused | null = null;
    let received = 0;
    let partsRead = 0;
    const fail = (status: number, message: string) => {
      failure ??= new UploadRefused(status, message);
    };

    let bb: busboy.Busboy;
    const boundary = boundaryOf(req.headers["content-type"] ?? "");
    if (boundary === null) {
      reject(new UploadRefused(400, "Malformed multipart body: the content type names no boundary"));
      return;
    }
    const source = new PartHeaders(boundary);
    try {
      bb = busboy({
        headers: req.headers,
        // Keep the relative path of each file name, and read it as UTF-8 as browsers send it.
        preservePath: true,
        defParamCharset: "utf8",
        limits: { fileSize: limitBytes, fieldSize: MAX_FIELD_BYTES, fields: 100 },
      });
    } catch (err) {
      reject(new UploadRefused(400, `Malformed multipart body: ${(err as Error).message}`));
      return;
    }

    req.on("data", (chunk: Buffer) => {
      received += chunk.length;
      if (received > limitBytes && !failure) {
        fail(413, `Upload is larger than the limit of ${limitBytes} bytes`);
        req.unpipe(source);
        source.unpipe(bb);
        req.resume();
        bb.destroy();
        for (const out of outs) out.destroy();
        reject(failure);
      }
    });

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
      const spool = join(spoolDir, `${files.length}.part`);
      files.push({ path, spool });
      const out = createWriteStream(spool, { mode: 0o600 });
      outs.push(out);
      writes.push(
        // Settles in every case; a failure is recorded in `failure`.
        new Promise<void>((done) => {
          stream.on("limit", () => fail(413, `File ${path} is larger than the limit of ${limitBytes} bytes`));
          stream.on("error", () => done());
          out.on("finish", () => done());
          out.on("close", () => done());
          out.on("error", () => {
            fail(500, "The upload could not be stored");
            done();
          });
          stream.pipe(out);
        }),
      );
    });

    bb.on("filesLimit", () => fail(413, "Too many files in the upload"));
    bb.on("fieldsLimit", () => fail(413, "Too many form fields in the upload"));
    bb.on("error", (err) => reject(failure ?? new UploadRefused(400, `Malformed multipart body: ${(err as Error).message}`)));
    bb.on("close", () => {
      // Every part of the body is a field or a file, or the upload is refused: none is dropped.
      if (partsRead < source.parts) fail(400, "A part of the upload has headers that cannot be read; nothing was stored");
      void Promise.all(writes).then(() => (failure ? reject(failure) : resolve({ fields, files })));
    });
    req.on("error", reject);
    req.pipe(source).pipe(bb);
  });
}
