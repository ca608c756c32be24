import { create } from "zustand";
import { apiClient } from "../api/client";
import { ACCESS_TOKEN, getToken, removeTokens, setTokens, tokenWritesSettled, tokensRead } from "../api/tokens";
import { waitAtMost, withDeadline } from "../lib/clock";
import { asRecord, asText, dataOf } from "../lib/json";
import { beginSession, endSession, onSessionEnd, ownerOf, type SessionEndReason } from "../lib/session";
import { persistent, windowSession } from "../lib/storage";
import { pushClockStatus, pushNativeAuthContext, pushSessionForeign } from "../native/sync";

export interface UserProfile {
  email?: string;
  roleNames?: string[];
  employee?: { id?: string | number; first_name?: string; last_name?: string } | null;
  [field: string]: unknown;
}

// What "/auth/login" and "/auth/2fa/verify" answer in "data".
export interface SignInResult {
  requiresTwoFactor?: boolean;
  requiresPasswordReset?: boolean;
  tempToken?: string;
  accessToken?: string;
  refreshToken?: string;
}

export interface AuthState {
  user: UserProfile | null;
  isLoading: boolean;
  isAuthenticated: boolean;
  sessionEndedReason: string | null;
  login(workspace: string, identifier: string, password: string): Promise<SignInResult>;
  verifyTwoFactor(tempToken: string, code: string): Promise<SignInResult>;
  completeFirstLoginReset(workspace: string, tempToken: string, newPassword: string): Promise<void>;
  requestPasswordReset(workspace: string, email: string): Promise<void>;
  loadUser(): Promise<void>;
  // The end of a sign-out, once what had to go out with the session's tokens has gone
  // (`logout` in app/sessionClose.ts).
  signedOut(): void;
  // The slow-restore screen's "Sign Out": the stored session goes, also from the secret store.
  abandonRestore(): Promise<void>;
  sessionExpired(reason?: string): void;
  clearSessionEndedReason(): void;
}

const LOAD_USER_TIMEOUT_MS = 10000;
const SECRET_WRITES_WAIT_MS = 3000;

// Each restore attempt supersedes the one before: only the latest may sign in or out.
let restoreAttempt = 0;

export function canManageBiometrics(user: UserProfile | null): boolean {
  const roles = Array.isArray(user?.roleNames) ? user.roleNames : [];
  return roles.some((r) => typeof r === "string" && ["it admin", "hr manager"].includes(r.toLowerCase()));
}

function signInResultOf(body: unknown): SignInResult {
  return (asRecord(dataOf(body)) ?? {}) as SignInResult;
}

// Tokens of a sign-in answer; an answer without them is a failed sign-in.
function storeTokensOf(result: SignInResult): void {
  const access = asText(result.accessToken);
  const refresh = asText(result.refreshToken);
  if (!access || !refresh) throw new Error("Login failed.");
  setTokens(access, refresh);
}

async function readProfile(timeoutMs?: number): Promise<UserProfile> {
  const res = await apiClient.get("/auth/me", timeoutMs ? { timeoutMs } : undefined);
  const profile = asRecord(dataOf(res.data));
  if (!profile) throw new Error("Unexpected profile answer");
  return profile as UserProfile;
}

// Every way out of a session; each store resets itself on its end (lib/session.ts).
function resetSession(reason: SessionEndReason, message?: string): void {
  endSession(reason);
  if (reason === "expiry") useAuthStore.setState({ sessionEndedReason: message ?? null });
}

// A stored session comes back in a new window only when "remember me" was chosen; within one
// window's session (a reload of the page) it always does.
export function mayRestoreSession(): boolean {
  return windowSession.get("session_active") === "1" || persistent.get("remember_me") !== null;
}

export const useAuthStore = create<AuthState>()((set) => {
  const enterSignedIn = (user: UserProfile) => {
    beginSession(ownerOf(persistent.get("tenant_id"), user.employee?.id, user.email));
    set({ user, isAuthenticated: true, isLoading: false });
  };

  return {
    user: null,
    isLoading: true,
    isAuthenticated: false,
    sessionEndedReason: null,

    login: async (workspace, identifier, password) => {
      persistent.set("tenant_id", workspace);
      const res = await apiClient.post("/auth/login", { identifier, password });
      const result = signInResultOf(res.data);
      if (result.requiresTwoFactor || result.requiresPasswordReset) return result;
      storeTokensOf(result);
      pushNativeAuthContext();
      enterSignedIn(await readProfile());
      windowSession.set("session_active", "1");
      return result;
    },

    // Unlike the other ways in, this sets no "session_active" and pushes nothing: the native
    // side gets the credentials with the next push.
    verifyTwoFactor: async (tempToken, code) => {
      const res = await apiClient.post("/auth/2fa/verify", { tempToken, code });
      const result = signInResultOf(res.data);
      if (result.requiresPasswordReset) return result;
      storeTokensOf(result);
      enterSignedIn(await readProfile());
      return result;
    },

    completeFirstLoginReset: async (workspace, tempToken, newPassword) => {
      persistent.set("tenant_id", workspace);
      const res = await apiClient.post("/auth/first-login/reset-password", { tempToken, newPassword });
      storeTokensOf(signInResultOf(res.data));
      pushNativeAuthContext();
      enterSignedIn(await readProfile());
      windowSession.set("session_active", "1");
    },

    requestPasswordReset: async (workspace, email) => {
      await apiClient.post("/auth/forgot-password", { email }, { headers: { "x-tenant-id": workspace } });
    },

    loadUser: async () => {
      const attempt = ++restoreAttempt;
      // "Retry" while the secret store is still slow: the answer is the read's, not its absence
      await tokensRead();
      if (attempt !== restoreAttempt) return;
      if (!getToken(ACCESS_TOKEN)) {
        set({ isLoading: false });
        return;
      }
      if (!mayRestoreSession()) {
        resetSession("dropped");
        return;
      }
      try {
        const user = await withDeadline(readProfile(LOAD_USER_TIMEOUT_MS), LOAD_USER_TIMEOUT_MS, "loadUser timed out");
        if (attempt !== restoreAttempt) return;
        enterSignedIn(user);
        windowSession.set("session_active", "1");
        pushNativeAuthContext();
      } catch (err) {
        if (attempt !== restoreAttempt) return;
        console.error("[loadUser] failed:", err instanceof Error ? err.message : err);
        resetSession("dropped");
      }
    },

    signedOut: () => resetSession("sign-out"),

    abandonRestore: async () => {
      restoreAttempt += 1;
      resetSession("dropped");
      await waitAtMost(tokenWritesSettled(), SECRET_WRITES_WAIT_MS);
    },

    sessionExpired: (reason) => resetSession("expiry", reason),
    clearSessionEndedReason: () => set({ sessionEndedReason: null }),
  };
});

// The tokens and the signed-in state go before any store lets go of its data, and the native side
// hears that nobody is signed in and nothing is clocked in.
onSessionEnd("auth", () => {
  windowSession.remove("session_active");
  removeTokens();
  useAuthStore.setState({ user: null, isAuthenticated: false, isLoading: false });
  pushClockStatus(false);
  pushSessionForeign(false);
  pushNativeAuthContext();
});
