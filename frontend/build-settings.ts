// Values fixed when the client is built. The default server's host must also be the one the
// shell's HTTP scope and content-security policy admit; the Makefile passes the same value to
// both builds (QB_DEFAULT_API_BASE_URL).
const env = process.env;

function demoUsers(): string[] {
  const raw = env.QB_DEMO_USERS ?? "";
  return raw.split(",").map((s) => s.trim()).filter((s) => s.length > 0);
}

export const buildSettings = {
  defaultApiBaseUrl: env.QB_DEFAULT_API_BASE_URL ?? "https://api.quillbrace.example",
  demoUsers: demoUsers(),
  demoPassword: env.QB_DEMO_PASSWORD ?? "",
};
