// Values fixed when the client is built. The default server and the local development server
// must also be the ones the shell's HTTP scope and content-security policy admit; the Makefile
// passes the same values to both builds (QB_DEFAULT_API_BASE_URL, QB_DEV_SERVER_HOST,
// QB_DEV_SERVER_PORT) and the port to the stand-in server. The demo addresses are the list the
// stand-in server makes its accounts from, read by the same function.
import { parseDemoUsers } from "../server/src/demo-users";

export function buildSettingsFrom(env: NodeJS.ProcessEnv) {
  return {
    defaultApiBaseUrl: env.QB_DEFAULT_API_BASE_URL ?? "https://api.quillbrace.example",
    devServerUrl: `http://${env.QB_DEV_SERVER_HOST || "localhost"}:${env.QB_DEV_SERVER_PORT || "3000"}`,
    demoUsers: parseDemoUsers(env.QB_DEMO_USERS),
    demoPassword: env.QB_DEMO_PASSWORD ?? "",
  };
}

export const buildSettings = buildSettingsFrom(process.env);
