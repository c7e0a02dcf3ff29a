import type { IncomingMessage, ServerResponse } from "node:http";
import { z } from "zod";
import { verifyPassword } from "./auth.js";
import type { Db } from "./db.js";
import type { Sessions } from "./session.js";
import { userByEmail } from "./store/users.js";

const MAX_LOGIN_BODY = 64 * 1024;

const loginBody = z.object({
  email: z.string().min(1, "email is required").max(320),
  password: z.string().min(1, "password is required").max(1024),
});

export function sendJson(res: ServerResponse, status: number, body: unknown): void {
  const text = JSON.stringify(body);
  res.writeHead(status, { "Content-Type": "application/json; charset=utf-8", "Content-Length": Buffer.byteLength(text) });
  res.end(text);
}

class BodyTooLarge extends Error {}

function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) {
        reject(new BodyTooLarge());
        req.resume();
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

/**
 * `dummyHash` is a hash of a random password: an address without an account (or an account
 * without a password) is checked against it, so the answer takes as long as a wrong password
 * and its time does not tell which addresses exist.
 */
export async function handleLogin(req: IncomingMessage, res: ServerResponse, db: Db, sessions: Sessions, dummyHash: string): Promise<void> {
  if (req.method !== "POST") {
    res.setHeader("Allow", "POST");
    return sendJson(res, 405, { error: "Use POST to sign in" });
  }
  let raw: Buffer;
  try {
    raw = await readBody(req, MAX_LOGIN_BODY);
  } catch (err) {
    if (err instanceof BodyTooLarge) return sendJson(res, 413, { error: "Sign-in request is too large" });
    throw err;
  }
  let json: unknown;
  try {
    json = JSON.parse(raw.toString("utf8"));
  } catch {
    return sendJson(res, 400, { error: "Sign-in request must be a JSON object with email and password" });
  }
  const parsed = loginBody.safeParse(json);
  if (!parsed.success) {
    const problems = parsed.error.issues.map((i) => (i.path.length ? `${i.path.join(".")}: ${i.message}` : i.message));
    return sendJson(res, 400, { error: `Invalid sign-in request — ${problems.join("; ")}` });
  }
  const found = userByEmail(db, parsed.data.email);
  const stored = found?.passwordHash ?? null;
  const matches = await verifyPassword(parsed.data.password, stored ?? dummyHash);
  if (!found || stored === null || !matches) return sendJson(res, 401, { error: "Invalid email or password" });
  const { passwordHash: _hidden, ...user } = found;
  const { token, expiresAt } = sessions.issue(user);
  sendJson(res, 200, { token, expiresAt: expiresAt.toISOString(), user });
}
