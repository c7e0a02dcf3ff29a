import { Transform, type TransformCallback } from "node:stream";

const CRLF2 = Buffer.from("\r\n\r\n");
const BACKSLASH = 0x5c;
const MAX_HEADER_BLOCK = 1024 * 1024;

function doubleBackslashes(block: Buffer): Buffer {
  if (!block.includes(BACKSLASH)) return block;
  const out: number[] = [];
  for (const byte of block) {
    out.push(byte);
    if (byte === BACKSLASH) out.push(BACKSLASH);
  }
  return Buffer.from(out);
}

/**
 * Sits between the request and the multipart parser. The web view's form
 * encoding writes a `"` in a file name as %22 and leaves a backslash as it is,
 * while the parser reads a backslash inside a quoted parameter as an escape: a
 * name ending in one ("ends\") would swallow its closing quote, and the parser
 * would skip the part without a word. Backslashes in the part headers are
 * doubled, so the parser reads each as itself. It also counts the parts of the
 * body, so that a part the parser still could not read is noticed.
 */
export class PartHeaders extends Transform {
  /** Parts found in the body (header blocks after a delimiter). */
  parts = 0;
  private readonly delimiter: Buffer;
  private inHeaders = false;
  private carry: Buffer;
  private block: Buffer[] = [];
  private blockBytes = 0;

  constructor(boundary: string) {
    super();
    this.delimiter = Buffer.from(`\r\n--${boundary}`);
    // The first delimiter has no line break before it; one is put there (the parser reads it
    // as an empty preamble), so every delimiter looks the same.
    this.carry = Buffer.from("\r\n");
  }

  override _transform(chunk: Buffer, _encoding: BufferEncoding, done: TransformCallback): void {
    const data = this.carry.length > 0 ? Buffer.concat([this.carry, chunk]) : chunk;
    const out: Buffer[] = [];
    let pos = 0;
    for (;;) {
      if (!this.inHeaders) {
        const at = data.indexOf(this.delimiter, pos);
        if (at === -1) {
          // The last bytes may be the start of a delimiter; they wait for the next chunk. Only
          // those that are: file contents then pass through without being copied.
          const keep = Math.max(pos, this.delimiterStart(data));
          out.push(data.subarray(pos, keep));
          this.carry = data.subarray(keep);
          break;
        }
        out.push(data.subarray(pos, at + this.delimiter.length));
        pos = at + this.delimiter.length;
        this.inHeaders = true;
      } else {
        const end = data.indexOf(CRLF2, pos);
        if (end === -1) {
          // Up to the last three bytes, which may begin the blank line.
          const keep = Math.max(pos, data.length - (CRLF2.length - 1));
          this.addToBlock(data.subarray(pos, keep), out);
          this.carry = data.subarray(keep);
          break;
        }
        this.addToBlock(data.subarray(pos, end + CRLF2.length), out);
        pos = end + CRLF2.length;
        this.endBlock(out);
      }
    }
    for (const piece of out) if (piece.length > 0) this.push(piece);
    done();
  }

  /** Where the longest end of `data` that begins the delimiter starts (data.length when none does). */
  private delimiterStart(data: Buffer): number {
    const from = Math.max(0, data.length - (this.delimiter.length - 1));
    for (let at = data.indexOf(0x0d, from); at !== -1; at = data.indexOf(0x0d, at + 1)) {
      if (data.subarray(at).equals(this.delimiter.subarray(0, data.length - at))) return at;
    }
    return data.length;
  }

  override _flush(done: TransformCallback): void {
    const out: Buffer[] = [];
    if (this.inHeaders) {
      this.addToBlock(this.carry, out);
      this.endBlock(out);
    } else out.push(this.carry);
    done(null, Buffer.concat(out));
  }

  private addToBlock(bytes: Buffer, out: Buffer[]): void {
    if (!this.inHeaders) return void out.push(bytes);
    this.block.push(bytes);
    this.blockBytes += bytes.length;
    // Headers this large are refused by the parser anyway; they pass as they are.
    if (this.blockBytes > MAX_HEADER_BLOCK) this.endBlock(out, false);
  }

  private endBlock(out: Buffer[], escape = true): void {
    const block = Buffer.concat(this.block);
    this.block = [];
    this.blockBytes = 0;
    this.inHeaders = false;
    // "--" right after a delimiter closes the body: no part follows.
    if (block.subarray(0, 2).toString("latin1") === "--") return void out.push(block);
    this.parts++;
    out.push(escape ? doubleBackslashes(block) : block);
  }
}

/** The boundary parameter of a multipart/form-data content type, or null. */
export function boundaryOf(contentType: string): string | null {
  const match = /;\s*boundary=(?:"([^"]+)"|([^\s;]+))/i.exec(contentType);
  return match ? (match[1] ?? match[2]!) : null;
}
