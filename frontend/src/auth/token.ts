// What the client reads from a bearer token: only its expiry. The signature is the server's.

const BASE64URL = /^[A-Za-z0-9_-]*={0,2}$/;

function decodeBase64Url(part: string): Uint8Array | undefined {
  if (!BASE64URL.test(part)) return undefined;
  const bare = part.replace(/=+$/, "");
  if (bare.length % 4 === 1) return undefined;
  const standard = bare.replace(/-/g, "+").replace(/_/g, "/");
  const padded = standard + "=".repeat((4 - (standard.length % 4)) % 4);
  try {
    const binary = atob(padded);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return undefined;
  }
}

/** The token's `exp` in milliseconds since the epoch; none when it cannot be read or is 0. */
export function tokenExpiryMs(token: string): number | undefined {
  const payload = token.split(".")[1];
  if (payload === undefined) return undefined;
  const bytes = decodeBase64Url(payload);
  if (!bytes) return undefined;
  try {
    const claims: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
    if (typeof claims !== "object" || claims === null) return undefined;
    const exp = (claims as { exp?: unknown }).exp;
    if (typeof exp !== "number" || exp === 0 || !Number.isFinite(exp)) return undefined;
    return exp * 1000;
  } catch {
    return undefined;
  }
}

const CLEAR_TOKEN = /^[A-Za-z0-9_-]+={0,2}\.[A-Za-z0-9_-]+={0,2}\.[A-Za-z0-9_-]*={0,2}$/;

/** A token as an earlier client stored it: three base64url parts joined by ".". */
export function isClearToken(value: string): boolean {
  return CLEAR_TOKEN.test(value);
}
