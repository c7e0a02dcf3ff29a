import Database from "better-sqlite3";
import { mkdirSync } from "node:fs";
import { dirname } from "node:path";

export type Db = Database.Database;

// Lists keep the order in which rows were inserted (rowid).
const SCHEMA = `
CREATE TABLE IF NOT EXISTS meta (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id            TEXT PRIMARY KEY,
  email         TEXT NOT NULL UNIQUE COLLATE NOCASE,
  display_name  TEXT NOT NULL,
  roles         TEXT NOT NULL DEFAULT '[]',
  password_hash TEXT,
  -- A sign-in account that the demo list no longer names: kept for the history it wrote.
  retired       INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS plants (
  id      TEXT PRIMARY KEY,
  code    TEXT NOT NULL,
  name    TEXT NOT NULL,
  country TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS lines (
  id       TEXT PRIMARY KEY,
  plant_id TEXT NOT NULL REFERENCES plants(id),
  code     TEXT NOT NULL,
  name     TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cells (
  id      TEXT PRIMARY KEY,
  line_id TEXT NOT NULL REFERENCES lines(id),
  name    TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS machines (
  id      TEXT PRIMARY KEY,
  cell_id TEXT NOT NULL REFERENCES cells(id),
  name    TEXT NOT NULL,
  code    TEXT NOT NULL,
  status  TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS machines_by_name ON machines(name);
CREATE INDEX IF NOT EXISTS machines_by_code ON machines(code);
CREATE TABLE IF NOT EXISTS devices (
  id         TEXT PRIMARY KEY,
  machine_id TEXT NOT NULL REFERENCES machines(id),
  kind       TEXT NOT NULL,
  name       TEXT NOT NULL,
  vendor     TEXT,
  model      TEXT,
  ip_address TEXT
);
CREATE TABLE IF NOT EXISTS components (
  id           TEXT PRIMARY KEY,
  device_id    TEXT NOT NULL REFERENCES devices(id),
  name         TEXT NOT NULL,
  kind         TEXT NOT NULL,
  lock_user_id TEXT REFERENCES users(id),
  locked_at    INTEGER
);
CREATE TABLE IF NOT EXISTS blobs (
  sha     TEXT PRIMARY KEY,
  size    INTEGER NOT NULL,
  content BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS trees (
  sha TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS tree_entries (
  tree_sha TEXT NOT NULL REFERENCES trees(sha),
  path     TEXT NOT NULL,
  blob_sha TEXT NOT NULL REFERENCES blobs(sha),
  PRIMARY KEY (tree_sha, path)
);
CREATE TABLE IF NOT EXISTS change_requests (
  id          TEXT PRIMARY KEY,
  machine_id  TEXT NOT NULL REFERENCES machines(id),
  external_id TEXT,
  title       TEXT NOT NULL,
  status      TEXT NOT NULL,
  created_at  INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS commits (
  id           TEXT PRIMARY KEY,
  component_id TEXT NOT NULL REFERENCES components(id),
  version_no   INTEGER NOT NULL,
  kind         TEXT NOT NULL,
  message      TEXT NOT NULL,
  tree_sha     TEXT NOT NULL REFERENCES trees(sha),
  parent_id    TEXT REFERENCES commits(id),
  author_id    TEXT REFERENCES users(id),
  reviewer_id  TEXT REFERENCES users(id),
  committed_at INTEGER NOT NULL,
  UNIQUE (component_id, version_no)
);
CREATE INDEX IF NOT EXISTS commits_by_time ON commits(committed_at);
CREATE TABLE IF NOT EXISTS commit_tags (
  commit_id  TEXT NOT NULL REFERENCES commits(id),
  name       TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (commit_id, name)
);
CREATE TABLE IF NOT EXISTS cr_commits (
  commit_id TEXT NOT NULL REFERENCES commits(id),
  cr_id     TEXT NOT NULL REFERENCES change_requests(id),
  PRIMARY KEY (commit_id, cr_id)
);
CREATE TABLE IF NOT EXISTS drift_acknowledgements (
  commit_id       TEXT PRIMARY KEY REFERENCES commits(id),
  user_id         TEXT REFERENCES users(id),
  reason          TEXT NOT NULL,
  acknowledged_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS signatures (
  commit_id TEXT NOT NULL REFERENCES commits(id),
  role_code TEXT NOT NULL,
  user_id   TEXT REFERENCES users(id),
  signed_at INTEGER NOT NULL
);
`;

/** Opens (creating when needed) the database and its schema. */
export function openDatabase(path: string): Db {
  if (path !== ":memory:") mkdirSync(dirname(path), { recursive: true, mode: 0o700 });
  const db = new Database(path);
  db.pragma("journal_mode = WAL");
  db.pragma("foreign_keys = ON");
  db.exec(SCHEMA);
  // Files made before accounts could be retired.
  const userColumns = db.prepare<[], { name: string }>("SELECT name FROM pragma_table_info('users')").all();
  if (!userColumns.some((c) => c.name === "retired")) db.exec("ALTER TABLE users ADD COLUMN retired INTEGER NOT NULL DEFAULT 0");
  return db;
}
