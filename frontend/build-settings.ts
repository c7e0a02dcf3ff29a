// Values fixed when the client is built. The default server's host must also be the one the
// shell's HTTP scope and content-security policy admit; the Makefile passes the same value to
// both builds (QB_DEFAULT_API_BASE_URL). The demo addresses are the list the stand-in server
// makes its accounts from, read by the same function.
import { parseDemoUsers } from "../server/src/demo-users";

export function buildSettingsFrom(env: NodeJS.ProcessEnv) {
  return {
    defaultApiBaseUrl: env.QB_DEFAULT_API_BASE_URL ?? "https://api.quillbrace.example",
    demoUsers: parseDemoUsers(env.QB_DEMO_USERS),
    demoPassword: env.QB_DEMO_PASSWORD ?? "",
  };
}

export const buildSettings = buildSettingsFrom(process.env);
