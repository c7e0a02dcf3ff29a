import { fileURLToPath } from "node:url";
import { join, resolve } from "node:path";
import { parseDemoUsers } from "./demo-users.js";

export interface DemoUser {
  email: string;
  name: string;
  roles: string[];
}

export interface Settings {
  host: string;
  port: number;
  /** Holds the database file and the generated signing key. */
  dataDir: string;
  /** A file path, or ":memory:". */
  dbPath: string;
  tokenLifetimeSeconds: number;
  /** HS256 key for the bearer tokens; when absent one is generated and kept in `dataDir`. */
  signingKey: string | undefined;
  uploadLimitBytes: number;
  demoPassword: string;
  demoUsers: DemoUser[];
}

const SERVER_DIR = resolve(fileURLToPath(new URL("..", import.meta.url)));

export const DEFAULT_DEMO_PASSWORD = "demo1234";
export const DEFAULT_OPERATOR_EMAIL = "operator@quillbrace.example";
export const DEFAULT_REVIEWER_EMAIL = "reviewer@quillbrace.example";
export const DEFAULT_ADMIN_EMAIL = "admin@quillbrace.example";

export const DEFAULTS = {
  host: "127.0.0.1",
  port: 3000,
  dataDir: join(SERVER_DIR, ".data"),
  tokenLifetimeSeconds: 8 * 60 * 60,
  uploadLimitBytes: 256 * 1024 * 1024,
} as const;

export class SettingsError extends Error {}

function integer(env: NodeJS.ProcessEnv, name: string, fallback: number, min: number, max: number): number {
  const raw = env[name];
  if (raw === undefined || raw === "") return fallback;
  if (!/^\d+$/.test(raw)) throw new SettingsError(`${name} must be a whole number, got ${JSON.stringify(raw)}`);
  const value = Number(raw);
  if (value < min || value > max) throw new SettingsError(`${name} must be between ${min} and ${max}, got ${raw}`);
  return value;
}

function text(env: NodeJS.ProcessEnv, name: string, fallback: string): string {
  const raw = env[name];
  return raw === undefined || raw === "" ? fallback : raw;
}

// The demo stories give each account its part by its place in the list.
const DEMO_ACCOUNTS = [
  { email: DEFAULT_OPERATOR_EMAIL, name: "Olivia Operator", roles: ["operator"] },
  { email: DEFAULT_REVIEWER_EMAIL, name: "Ravi Reviewer", roles: ["reviewer", "engineer"] },
  { email: DEFAULT_ADMIN_EMAIL, name: "Ada Admin", roles: ["admin", "engineer"] },
] as const;

/** The accounts of QB_DEMO_USERS, in its order; the three built-in ones when it is unset or empty. */
export function demoUsersFrom(env: NodeJS.ProcessEnv): DemoUser[] {
  let addresses: string[];
  try {
    addresses = parseDemoUsers(env["QB_DEMO_USERS"]);
  } catch (err) {
    throw new SettingsError((err as Error).message);
  }
  if (addresses.length === 0) addresses = DEMO_ACCOUNTS.map((a) => a.email);
  return addresses.map((email, i) => ({ email, name: DEMO_ACCOUNTS[i]!.name, roles: [...DEMO_ACCOUNTS[i]!.roles] }));
}

/** What the start-up log says; the demo password only when it is the built-in one, which the sign-in page shows anyway. */
export function startupLines(url: string, settings: Settings): string[] {
  const password =
    settings.demoPassword === DEFAULT_DEMO_PASSWORD ? `password "${settings.demoPassword}"` : "password set through QB_DEMO_PASSWORD";
  return [
    `quillBrace stand-in server listening on ${url}`,
    `  database: ${settings.dbPath}`,
    `  demo users (${password}):`,
    ...settings.demoUsers.map((u) => `    ${u.email}  (${u.name}; ${u.roles.join(", ")})`),
  ];
}

/** Reads the QB_* environment variables; every one has a default. */
export function loadSettings(env: NodeJS.ProcessEnv = process.env): Settings {
  const dataDir = resolve(text(env, "QB_DATA_DIR", DEFAULTS.dataDir));
  const dbPath = text(env, "QB_DB_PATH", join(dataDir, "quillbrace.db"));
  const demoPassword = text(env, "QB_DEMO_PASSWORD", DEFAULT_DEMO_PASSWORD);
  const signingKey = env["QB_SIGNING_KEY"] || undefined;
  if (signingKey !== undefined && signingKey.length < 32) {
    throw new SettingsError("QB_SIGNING_KEY must be at least 32 characters long");
  }
  return {
    host: text(env, "QB_HOST", DEFAULTS.host),
    // Without QB_PORT, the local development server's port of the client's build.
    port: integer(env, "QB_PORT", integer(env, "QB_DEV_SERVER_PORT", DEFAULTS.port, 1, 65535), 0, 65535),
    dataDir,
    dbPath: dbPath === ":memory:" ? dbPath : resolve(dbPath),
    tokenLifetimeSeconds: integer(env, "QB_TOKEN_LIFETIME_SECONDS", DEFAULTS.tokenLifetimeSeconds, 1, 366 * 24 * 3600),
    signingKey,
    uploadLimitBytes: integer(env, "QB_UPLOAD_LIMIT_BYTES", DEFAULTS.uploadLimitBytes, 1, 8 * 1024 ** 3),
    demoPassword,
    demoUsers: demoUsersFrom(env),
  };
}
