import { create } from "zustand";
import { apiClient } from "../api/client";
import { ACCESS_TOKEN, getToken, removeTokens, setTokens, tokenWritesSettled, tokensRead } from "../api/tokens";
import { waitAtMost, withDeadline } from "../lib/clock";
import { asRecord, asText, dataOf } from "../lib/json";
import { beginSession, endSession, ownerOf } from "../lib/session";
import { persistent, windowSession } from "../lib/storage";
import { pushClockStatus, pushNativeAuthContext, pushSessionForeign } from "../native/sync";
import { clearIdleClockOut } from "./idleClockOut";
import { closeClockedInSession } from "./sessionClose";
import { useClockStore } from "./useClockStore";
import { useDesktopConfigStore } from "./useDesktopConfigStore";
import { closeOpenPeriodForSignOut, useInactivityStore } from "./useInactivityStore";
import { useTaskTimerStore } from "./useTaskTimerStore";
import { useUpdateRequiredStore } from "./useUpdateRequiredStore";
import { useWindowModeStore } from "./useWindowModeStore";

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
  logout(): Promise<void>;
  // The slow-restore screen's "Sign Out": the stored session goes, also from the secret store.
  abandonRestore(): Promise<void>;
  sessionExpired(reason?: string): void;
  clearSessionEndedReason(): void;
}

const LOAD_USER_TIMEOUT_MS = 10000;
const PERIOD_CLOSE_WAIT_MS = 3000;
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

type SignOutWay = "logout" | "expired" | "dropped";

// The one reset behind every way out of a session. Ending the session first makes every answer
// still on its way from it arrive into nothing.
function resetSession(way: SignOutWay, reason?: string): void {
  endSession();
  windowSession.remove("session_active");
  removeTokens();
  useAuthStore.setState({
    user: null,
    isAuthenticated: false,
    isLoading: false,
    ...(way === "expired" ? { sessionEndedReason: reason ?? null } : {}),
  });
  clearIdleClockOut();
  persistent.remove("auto_stopped_task_id");
  pushClockStatus(false);
  pushSessionForeign(false);
  pushNativeAuthContext();
  useDesktopConfigStore.getState().resetConfig();
  useInactivityStore.getState().reset();
  if (way !== "dropped") useWindowModeStore.getState().reset();
  if (way === "logout") useUpdateRequiredStore.getState().clear();
  useClockStore.getState().resetAttendance();
  useTaskTimerStore.getState().resetTasks();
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
      if (windowSession.get("session_active") !== "1" && persistent.get("remember_me") === null) {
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

    // The tokens go only after the last uploads of the session have been sent with them.
    logout: async () => {
      if (useClockStore.getState().isClockedIn) await closeClockedInSession();
      await waitAtMost(closeOpenPeriodForSignOut(), PERIOD_CLOSE_WAIT_MS);
      resetSession("logout");
    },

    abandonRestore: async () => {
      restoreAttempt += 1;
      resetSession("dropped");
      await waitAtMost(tokenWritesSettled(), SECRET_WRITES_WAIT_MS);
    },

    sessionExpired: (reason) => resetSession("expired", reason),
    clearSessionEndedReason: () => set({ sessionEndedReason: null }),
  };
});
