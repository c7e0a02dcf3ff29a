import { createHmac, randomBytes, scrypt, timingSafeEqual } from "node:crypto";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// --- passwords -------------------------------------------------------------

const SCRYPT = { N: 16384, r: 8, p: 1, keyLength: 64 } as const;

function scryptAsync(password: string, salt: Buffer, N: number, r: number, p: number, keyLength: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    scrypt(password, salt, keyLength, { N, r, p, maxmem: 256 * N * r }, (err, key) => (err ? reject(err) : resolve(key)));
  });
}

/** "scrypt$N$r$p$salt$hash", salt and hash in base64. */
export async function hashPassword(password: string): Promise<string> {
  const salt = randomBytes(16);
  const key = await scryptAsync(password, salt, SCRYPT.N, SCRYPT.r, SCRYPT.p, SCRYPT.keyLength);
  return ["scrypt", SCRYPT.N, SCRYPT.r, SCRYPT.p, salt.toString("base64"), key.toString("base64")].join("$");
}

export async function verifyPassword(password: string, stored: string): Promise<boolean> {
  const parts = stored.split("$");
  if (parts.length !== 6 || parts[0] !== "scrypt") return false;
  const [N, r, p] = parts.slice(1, 4).map(Number) as [number, number, number];
  const salt = Buffer.from(parts[4]!, "base64");
  const expected = Buffer.from(parts[5]!, "base64");
  const actual = await scryptAsync(password, salt, N, r, p, expected.length);
  return timingSafeEqual(actual, expected);
}

// --- tokens (JWT, HS256) ---------------------------------------------------

export interface TokenClaims {
  sub: string;
  name: string;
  roles: string[];
  iat: number;
  exp: number;
}

const b64url = (data: Buffer | string) => Buffer.from(data).toString("base64url");
const HEADER = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));

function signature(input: string, key: string): Buffer {
  return createHmac("sha256", key).update(input).digest();
}

export function signToken(claims: TokenClaims, key: string): string {
  const body = `${HEADER}.${b64url(JSON.stringify(claims))}`;
  return `${body}.${b64url(signature(body, key))}`;
}

export type TokenCheck = { ok: true; claims: TokenClaims } | { ok: false; problem: string };

export function verifyToken(token: string, key: string, nowSeconds: number): TokenCheck {
  const parts = token.split(".");
  if (parts.length !== 3) return { ok: false, problem: "Malformed token" };
  const [header, payload, sig] = parts as [string, string, string];
  // Only our own header is accepted, so no algorithm can be chosen by the sender.
  if (header !== HEADER) return { ok: false, problem: "Unsupported token" };
  // The signature's text is compared, not its decoded bytes: a lenient decode would take the
  // same signature with padding or stray characters added.
  const given = Buffer.from(sig, "latin1");
  const wanted = Buffer.from(b64url(signature(`${header}.${payload}`, key)), "latin1");
  if (given.length !== wanted.length || !timingSafeEqual(given, wanted)) {
    return { ok: false, problem: "Invalid token signature" };
  }
  let claims: TokenClaims;
  try {
    claims = JSON.parse(Buffer.from(payload, "base64url").toString("utf8")) as TokenClaims;
  } catch {
    return { ok: false, problem: "Malformed token" };
  }
  if (typeof claims.sub !== "string" || typeof claims.exp !== "number") {
    return { ok: false, problem: "Malformed token" };
  }
  if (claims.exp <= nowSeconds) return { ok: false, problem: "Session expired, please sign in again" };
  return { ok: true, claims };
}

/** The token of an "Authorization: Bearer <token>" header, or null. */
export function bearerToken(header: string | undefined): string | null {
  if (!header) return null;
  const match = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return match ? match[1]! : null;
}

// --- signing key -----------------------------------------------------------

/**
 * The key from the settings, else the one kept in the data directory, created
 * there (owner-only) on first use.
 */
export function resolveSigningKey(configured: string | undefined, dataDir: string | undefined): string {
  if (configured) return configured;
  if (!dataDir) return randomBytes(32).toString("hex");
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const file = join(dataDir, "signing.key");
  try {
    writeFileSync(file, randomBytes(32).toString("hex"), { flag: "wx", mode: 0o600 });
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== "EEXIST") throw err;
  }
  chmodSync(file, 0o600);
  const key = readFileSync(file, "utf8").trim();
  if (key.length < 32) throw new Error(`The signing key in ${file} is too short; remove the file to have a new one made`);
  return key;
}
