import { bearerToken, signToken, verifyToken } from "./auth.js";
import type { Db } from "./db.js";
import { signInUserById } from "./store/users.js";
import type { AuthUser } from "./types.js";

export type Authentication = { user: AuthUser; problem?: undefined } | { user: null; problem: string };

/** Issues and checks bearer tokens for the users of one database. */
export class Sessions {
  private readonly db: Db;
  private readonly key: string;
  private readonly lifetimeSeconds: number;

  constructor(db: Db, key: string, lifetimeSeconds: number) {
    this.db = db;
    this.key = key;
    this.lifetimeSeconds = lifetimeSeconds;
  }

  issue(user: AuthUser): { token: string; expiresAt: Date } {
    const iat = Math.floor(Date.now() / 1000);
    const exp = iat + this.lifetimeSeconds;
    return { token: signToken({ sub: user.id, name: user.name, roles: user.roles, iat, exp }, this.key), expiresAt: new Date(exp * 1000) };
  }

  authenticate(authorization: string | undefined): Authentication {
    const token = bearerToken(authorization);
    if (token === null) return { user: null, problem: "Sign-in required" };
    const check = verifyToken(token, this.key, Math.floor(Date.now() / 1000));
    if (!check.ok) return { user: null, problem: check.problem };
    const user = signInUserById(this.db, check.claims.sub);
    if (!user) return { user: null, problem: "Unknown user" };
    return { user };
  }
}
