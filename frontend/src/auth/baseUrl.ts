import { authStore } from "./authStore";

/** The default server, fixed when the client is built. */
export const defaultApiBaseUrl: string = __QB_DEFAULT_API_BASE_URL__;

// The remembered base URL; an empty text counts as none. Signing out keeps it.
let cachedApiBaseUrl: string | undefined;

function known(url: unknown): url is string {
  return typeof url === "string" && url !== "";
}

export async function getApiBaseUrl(): Promise<string> {
  if (known(cachedApiBaseUrl)) return cachedApiBaseUrl;
  try {
    const stored = await authStore.get("apiBaseUrl");
    if (known(stored)) {
      cachedApiBaseUrl = stored;
      return stored;
    }
  } catch {
    // An unreadable store still leaves the default server.
  }
  return defaultApiBaseUrl;
}

export function getApiBaseUrlSync(): string {
  return known(cachedApiBaseUrl) ? cachedApiBaseUrl : defaultApiBaseUrl;
}

/** Remembers and stores a base URL; only the run of "/" at its end is removed. */
export async function setApiBaseUrl(url: string): Promise<void> {
  const trimmed = url.replace(/\/+$/, "");
  cachedApiBaseUrl = trimmed;
  await authStore.set("apiBaseUrl", trimmed);
  await authStore.save();
}
