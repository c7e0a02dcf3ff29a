import { randomUUID } from "node:crypto";
import type { Db } from "../db.js";
import type { AuthUser, ReviewerRef, UserRef } from "../types.js";

// The accounts: sign-in reads them, the parts name authors, reviewers and lock holders from them.

interface UserRow {
  id: string;
  email: string;
  display_name: string;
  roles: string;
  password_hash: string | null;
}

const userOf = (r: UserRow): AuthUser => ({
  id: r.id,
  name: r.display_name,
  displayName: r.display_name,
  email: r.email,
  roles: JSON.parse(r.roles) as string[],
});

function userById(db: Db, id: string): AuthUser | null {
  const row = db.prepare<[string], UserRow>("SELECT * FROM users WHERE id = ?").get(id);
  return row ? userOf(row) : null;
}

/** The user a token names, unless the account was retired since. */
export function signInUserById(db: Db, id: string): AuthUser | null {
  const row = db.prepare<[string], UserRow>("SELECT * FROM users WHERE id = ? AND retired = 0").get(id);
  return row ? userOf(row) : null;
}

export function userByEmail(db: Db, email: string): (AuthUser & { passwordHash: string | null }) | null {
  const row = db.prepare<[string], UserRow>("SELECT * FROM users WHERE email = ?").get(email.trim());
  return row ? { ...userOf(row), passwordHash: row.password_hash } : null;
}

export function userRef(db: Db, id: string | null): UserRef | null {
  if (id === null) return null;
  const user = userById(db, id);
  return user ? { id: user.id, displayName: user.displayName } : null;
}

/** Creates the user, or updates name, roles and (when given) password of the one with that address. */
export function upsertUser(db: Db, email: string, name: string, roles: string[], passwordHash: string | null): string {
  const existing = db.prepare<[string], { id: string }>("SELECT id FROM users WHERE email = ?").get(email);
  if (existing) {
    db
      .prepare("UPDATE users SET display_name = ?, roles = ?, password_hash = COALESCE(?, password_hash), retired = 0 WHERE id = ?")
      .run(name, JSON.stringify(roles), passwordHash, existing.id);
    return existing.id;
  }
  const id = randomUUID();
  db
    .prepare("INSERT INTO users (id, email, display_name, roles, password_hash) VALUES (?, ?, ?, ?, ?)")
    .run(id, email, name, JSON.stringify(roles), passwordHash);
  return id;
}

/**
 * Sign-in accounts whose address is not among `emails` lose their password and leave the
 * reviewer list; their commits keep their names. Answers the addresses retired.
 */
export function retireSignInAccountsExcept(db: Db, emails: readonly string[]): string[] {
  const listed = new Set(emails.map((e) => e.toLowerCase()));
  const stale = db
    .prepare<[], { id: string; email: string }>("SELECT id, email FROM users WHERE password_hash IS NOT NULL ORDER BY rowid")
    .all()
    .filter((u) => !listed.has(u.email.toLowerCase()));
  const retire = db.prepare("UPDATE users SET password_hash = NULL, retired = 1 WHERE id = ?");
  db.transaction(() => stale.forEach((u) => retire.run(u.id)))();
  return stale.map((u) => u.email);
}

export function listReviewers(db: Db, excludeUserId: string | undefined): ReviewerRef[] {
  return db
    .prepare<[string], UserRow>("SELECT * FROM users WHERE id <> ? AND retired = 0 ORDER BY rowid")
    .all(excludeUserId ?? "")
    .map((r) => ({ id: r.id, displayName: r.display_name, email: r.email }));
}
