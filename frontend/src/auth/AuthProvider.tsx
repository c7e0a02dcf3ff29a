import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { platformFetch } from "../native/platformFetch";
import { isUnopenableText } from "../native/secret";
import { getApiBaseUrl } from "./baseUrl";
import { clearSession, desktopLogin, getStoredUser, getToken, type AuthUser } from "./session";
import { tokenExpiryMs } from "./token";

export interface AuthState {
  user: AuthUser | null;
  loading: boolean;
  online: boolean;
}

export interface AuthContextValue extends AuthState {
  login(email: string, password: string): Promise<void>;
  logout(): Promise<void>;
}

/** A sign-in ends this long before its token expires. */
export const expiryMarginMs = 300_000;
/** Period of the connection probe. */
export const heartbeatIntervalMs = 60_000;
// Browsers run a longer timeout at once; longer waits are chained.
const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;

const SIGNED_OUT: AuthState = { user: null, loading: false, online: false };

type StateUpdate = (update: (state: AuthState) => AuthState) => void;

// Drops an answer's body unread, which releases it on the native side.
function discard(response: Response): void {
  response.body?.cancel().catch(() => {});
}

function probe(base: string, token: string | undefined): Promise<Response> {
  return platformFetch(`${base}/api/trpc/catalog.listPlants`, {
    method: "GET",
    headers: token ? { Authorization: `Bearer ${token}` } : {},
  });
}

/** Every rule of when a sign-in begins and ends, outside React so that timers stay put. */
function createSessionRules(update: StateUpdate) {
  let expiryTimer: ReturnType<typeof setTimeout> | undefined;
  let heartbeat: ReturnType<typeof setInterval> | undefined;
  let attached = false;

  const replace = (next: AuthState) => {
    if (attached) update(() => next);
  };

  function cancelExpiry() {
    if (expiryTimer !== undefined) clearTimeout(expiryTimer);
    expiryTimer = undefined;
  }

  function armExpiryAt(endAt: number) {
    if (!attached) return;
    const remaining = endAt - Date.now();
    if (remaining > MAX_TIMER_DELAY_MS) {
      expiryTimer = setTimeout(() => armExpiryAt(endAt), MAX_TIMER_DELAY_MS);
    } else {
      expiryTimer = setTimeout(() => void endSession().catch(() => {}), Math.max(remaining, 0));
    }
  }

  async function endSession(): Promise<void> {
    cancelExpiry();
    try {
      await clearSession();
    } finally {
      replace(SIGNED_OUT);
    }
  }

  /** Arms the expiry timer; answers true when the sign-in had to end at once. */
  async function scheduleExpiry(token: string): Promise<boolean> {
    cancelExpiry();
    const expiry = tokenExpiryMs(token);
    if (expiry === undefined) return false;
    const endAt = expiry - expiryMarginMs;
    if (endAt - Date.now() <= 0) {
      await endSession();
      return true;
    }
    armExpiryAt(endAt);
    return false;
  }

  async function checkConnectivity(): Promise<void> {
    let online: boolean;
    try {
      const base = await getApiBaseUrl();
      const token = await getToken();
      discard(await probe(base, token));
      online = true;
    } catch {
      online = false;
    }
    if (attached) update((state) => (state.online === online ? state : { ...state, online }));
  }

  function stopHeartbeat() {
    if (heartbeat !== undefined) clearInterval(heartbeat);
    heartbeat = undefined;
  }

  function startHeartbeat() {
    stopHeartbeat();
    if (!attached) return;
    heartbeat = setInterval(() => void checkConnectivity(), heartbeatIntervalMs);
  }

  async function restoreSteps(): Promise<void> {
    let token: string | undefined;
    try {
      token = await getToken();
    } catch (failure) {
      // Only a token that the key cannot open is cleared. A secret store that is unreachable or
      // locked right now ends signed out with everything kept, for the next start to restore.
      if (isUnopenableText(failure)) throw failure;
      return replace(SIGNED_OUT);
    }
    if (!token) return replace(SIGNED_OUT);
    const expiry = tokenExpiryMs(token);
    if (expiry !== undefined && expiry <= Date.now()) {
      await clearSession();
      return replace(SIGNED_OUT);
    }
    const user = await getStoredUser();
    if (!user) {
      await clearSession();
      return replace(SIGNED_OUT);
    }

    let online = true;
    const base = await getApiBaseUrl();
    let status: number | undefined;
    try {
      const response = await probe(base, token);
      status = response.status;
      discard(response);
    } catch {
      online = false;
    }
    if (status === 401) {
      await clearSession();
      return replace({ user: null, loading: false, online: true });
    }

    const ended = await scheduleExpiry(token);
    if (!ended) replace({ user, loading: false, online });
    startHeartbeat();
  }

  return {
    attach() {
      attached = true;
    },
    detach() {
      attached = false;
      cancelExpiry();
      stopHeartbeat();
    },

    /** The start-up restore; whatever fails, it ends deciding (never a stuck "Loading..."). */
    async restore(): Promise<void> {
      try {
        await restoreSteps();
      } catch {
        // A token whose protection this account can no longer undo, or a store that fails.
        await clearSession().catch(() => {});
        replace(SIGNED_OUT);
      }
    },

    async login(email: string, password: string): Promise<void> {
      const user = await desktopLogin(email, password);
      const token = await getToken();
      const ended = token ? await scheduleExpiry(token) : false;
      if (!ended) replace({ user, loading: false, online: true });
      startHeartbeat();
    },

    logout: endSession,
  };
}

const AuthContext = createContext<AuthContextValue | null>(null);

export function AuthProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<AuthState>({ user: null, loading: true, online: true });
  const [rules] = useState(() => createSessionRules(setState));
  const restoreStarted = useRef(false);

  useEffect(() => {
    rules.attach();
    // Once per provider, also when the development mode mounts it twice.
    if (!restoreStarted.current) {
      restoreStarted.current = true;
      void rules.restore();
    }
    return () => rules.detach();
  }, [rules]);

  const value = useMemo<AuthContextValue>(
    () => ({ ...state, login: rules.login, logout: rules.logout }),
    [state, rules],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useAuth must be used within AuthProvider");
  return value;
}
