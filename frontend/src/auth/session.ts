import { platformFetch } from "../native/platformFetch";
import { protect, unprotect } from "../native/secret";
import { authStore } from "./authStore";
import { getApiBaseUrl } from "./baseUrl";
import { isClearToken } from "./token";

/** The `user` of the sign-in answer, kept whole; the client reads these three members. */
export interface AuthUser {
  id: string;
  name: string;
  roles: string[];
  [member: string]: unknown;
}

/** A failure's own message; none for the native side's plain failure texts. */
export function messageOf(failure: unknown): string | undefined {
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return undefined;
}

/** A failed answer's JSON member `error` as text; none when absent, null or the body is not JSON. */
export async function answerErrorText(response: Response): Promise<string | undefined> {
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    return undefined;
  }
  if (typeof body !== "object" || body === null) return undefined;
  const error = (body as { error?: unknown }).error;
  if (error === undefined || error === null) return undefined;
  return typeof error === "string" ? error : JSON.stringify(error);
}

// The last token whose protection was undone, so that every request does not ask the shell again.
let remembered: { storedToken: string; token: string } | undefined;

/** Signs in against the current server and stores the token (protected) and the user. */
export async function desktopLogin(email: string, password: string): Promise<AuthUser> {
  const base = await getApiBaseUrl();
  let response: Response;
  try {
    response = await platformFetch(`${base}/api/auth/desktop-login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email, password }),
    });
  } catch (failure) {
    // The native HTTP service fails with a bare text, which carries no message of its own.
    throw new Error(`Cannot reach server at ${base} — ${messageOf(failure) ?? "network error"}`, { cause: failure });
  }

  if (!response.ok) {
    throw new Error((await answerErrorText(response)) ?? `Login failed (HTTP ${response.status})`);
  }

  const answer = (await response.json()) as { token?: unknown; user?: unknown } | null;
  const token = answer?.token;
  const user = answer?.user;
  // Protect before anything is written: without a reachable secret store nothing is stored.
  // An answer without a text token leaves the value undefined, which the store refuses.
  let storedToken: string | undefined;
  if (typeof token === "string") {
    try {
      storedToken = await protect(token);
    } catch (failure) {
      throw new Error(`Cannot store the sign-in securely — ${messageOf(failure) ?? String(failure)}`, { cause: failure });
    }
  }
  await authStore.set("token", storedToken);
  await authStore.set("user", user);
  await authStore.save();
  remembered = storedToken !== undefined && typeof token === "string" ? { storedToken, token } : undefined;
  return user as AuthUser;
}

/** The stored bearer token with its protection undone, or none. */
export async function getToken(): Promise<string | undefined> {
  const stored = await authStore.get("token");
  if (typeof stored !== "string" || stored === "") return undefined;
  // An earlier client stored the token in clear text: still good until the next sign-in.
  if (isClearToken(stored)) return stored;
  if (remembered?.storedToken === stored) return remembered.token;
  const token = await unprotect(stored);
  remembered = { storedToken: stored, token };
  return token;
}

/** The stored user, or none (also for a value that is not an object). */
export async function getStoredUser(): Promise<AuthUser | undefined> {
  const user = await authStore.get("user");
  if (typeof user !== "object" || user === null || Array.isArray(user)) return undefined;
  return user as AuthUser;
}

/** Forgets the sign-in; the base URL stays. */
export async function clearSession(): Promise<void> {
  remembered = undefined;
  await authStore.delete("token");
  await authStore.delete("user");
  await authStore.save();
}
