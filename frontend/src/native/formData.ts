// multipart/form-data (RFC 7578) as the web view's own form encoding writes it. The web view of
// the Linux shell cannot read a form's files back out of a request it builds ("Unable to read
// form data blob"), so requests through the native HTTP service encode their forms here.

const encoder = new TextEncoder();
const lineBreak = encoder.encode("\r\n");

// The three characters a part's name or file name cannot hold as they are.
function escapeName(name: string): string {
  return name.replace(/\n/g, "%0A").replace(/\r/g, "%0D").replace(/"/g, "%22");
}

// Bytes the page already holds for files it made itself. Reading a blob back costs a load
// through the web view's network process for every file; these are copied from memory instead.
const heldBytes = new WeakMap<Blob, Uint8Array>();

/**
 * A file of the given bytes whose encoding never reads it back. Append it to a form without a
 * file name of its own (the form then holds this very object, not a renamed copy).
 */
export function fileOfBytes(bytes: Uint8Array, name: string): File {
  const file = new File([bytes as Uint8Array<ArrayBuffer>], name);
  heldBytes.set(file, bytes);
  return file;
}

function boundary(): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const random = crypto.getRandomValues(new Uint8Array(16));
  return `----WebKitFormBoundary${Array.from(random, (byte) => alphabet[byte % alphabet.length]).join("")}`;
}

/** The encoded body, built whole, and the content type naming its boundary. */
export async function encodeFormData(form: FormData): Promise<{ body: Uint8Array<ArrayBuffer>; contentType: string }> {
  const mark = boundary();
  // Each part as its head and its value; a file whose bytes are not held is read only when
  // written, straight into the body, so that at most one such file is held twice.
  const parts: { head: Uint8Array; value: Uint8Array | Blob }[] = [];
  for (const [name, value] of form.entries()) {
    const disposition = `--${mark}\r\nContent-Disposition: form-data; name="${escapeName(name)}"`;
    if (typeof value === "string") {
      parts.push({ head: encoder.encode(`${disposition}\r\n\r\n`), value: encoder.encode(value) });
    } else {
      const type = value.type || "application/octet-stream";
      parts.push({
        head: encoder.encode(`${disposition}; filename="${escapeName(value.name)}"\r\nContent-Type: ${type}\r\n\r\n`),
        value: heldBytes.get(value) ?? value,
      });
    }
  }
  const tail = encoder.encode(`--${mark}--\r\n`);
  const size = parts.reduce((total, part) => total + part.head.length + valueSize(part.value) + 2, tail.length);

  const body = new Uint8Array(size);
  let at = 0;
  const write = (bytes: Uint8Array) => {
    body.set(bytes, at);
    at += bytes.length;
  };
  for (const part of parts) {
    write(part.head);
    write(ArrayBuffer.isView(part.value) ? part.value : new Uint8Array(await part.value.arrayBuffer()));
    write(lineBreak);
  }
  write(tail);
  return { body, contentType: `multipart/form-data; boundary=${mark}` };
}

// isView rather than instanceof: a test's runtime can hold byte arrays of two realms.
function valueSize(value: Uint8Array | Blob): number {
  return ArrayBuffer.isView(value) ? value.length : value.size;
}
