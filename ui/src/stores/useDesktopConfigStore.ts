import { create } from "zustand";
import { apiClient, isApiError } from "../api/client";
import { ACCESS_TOKEN, getToken } from "../api/tokens";
import { asRecord, dataOf } from "../lib/json";
import { onSessionEnd } from "../lib/session";
import { useAppGateStore } from "./useAppGateStore";

// The company's tracking configuration, read from the service and kept fresh by TrackingRefresh.
export interface DesktopConfig {
  clockInEnabled: boolean;
  screenshot: { enabled: boolean; intervalSeconds: number };
  appUsage: { enabled: boolean };
  idleIntegrity: { enabled: boolean };
  blockedApps: string[];
  blockedDomains: string[];
}

export const DEFAULT_DESKTOP_CONFIG: DesktopConfig = {
  clockInEnabled: true,
  screenshot: { enabled: false, intervalSeconds: 300 },
  appUsage: { enabled: false },
  idleIntegrity: { enabled: false },
  blockedApps: [],
  blockedDomains: [],
};

const RETRY_BASE_MS = 30000;
const RETRY_MAX_MS = 300000;

// A number from whatever the service sent, or `fallback` when that gives 0 or not-a-number.
export function numberOr(value: unknown, fallback: number): number {
  const n = Number(value);
  return n === 0 || Number.isNaN(n) ? fallback : n;
}

function texts(value: unknown, lower: boolean): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((v): v is string => typeof v === "string" && v.trim() !== "").map((v) => (lower ? v.trim().toLowerCase() : v.trim()));
}

export function normalizeConfig(data: unknown): DesktopConfig {
  const d = asRecord(data) ?? {};
  const shot = asRecord(d.screenshot) ?? {};
  return {
    clockInEnabled: d.clockInEnabled !== false,
    screenshot: { enabled: shot.enabled === true, intervalSeconds: numberOr(shot.intervalSeconds, 300) },
    appUsage: { enabled: asRecord(d.appUsage)?.enabled === true },
    idleIntegrity: { enabled: asRecord(d.idleIntegrity)?.enabled === true },
    blockedApps: texts(d.blockedApps, false),
    blockedDomains: texts(d.blockedDomains, true),
  };
}

// Only failures that may pass by themselves are retried.
function transient(err: unknown): boolean {
  const status = isApiError(err) ? err.response?.status : undefined;
  return status === undefined || status === 408 || status === 429 || status >= 500;
}

export interface DesktopConfigState {
  config: DesktopConfig;
  loaded: boolean;
  fetchConfig(): Promise<void>;
  resetConfig(): void;
}

let generation = 0;
let everSucceeded = false;
let retries = 0;
let retryTimer: ReturnType<typeof setTimeout> | null = null;

function cancelRetry(): void {
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
}

export const useDesktopConfigStore = create<DesktopConfigState>()((set, get) => ({
  config: DEFAULT_DESKTOP_CONFIG,
  loaded: false,
  fetchConfig: async () => {
    const mine = generation;
    try {
      const res = await apiClient.get("/desktop-tracking/me/config");
      if (mine !== generation) return;
      if (useAppGateStore.getState().blocked) useAppGateStore.getState().clear();
      set({ config: normalizeConfig(dataOf(res.data)), loaded: true });
      everSucceeded = true;
      retries = 0;
      cancelRetry();
    } catch (err) {
      if (mine !== generation) return;
      set(everSucceeded ? { loaded: true } : { loaded: true, config: DEFAULT_DESKTOP_CONFIG });
      if (!transient(err)) return;
      const delay = Math.min(RETRY_BASE_MS * 2 ** retries, RETRY_MAX_MS);
      retries += 1;
      cancelRetry();
      retryTimer = setTimeout(() => {
        retryTimer = null;
        if (!getToken(ACCESS_TOKEN)) {
          retries = 0;
          return;
        }
        void get().fetchConfig();
      }, delay);
    }
  },
  resetConfig: () => {
    cancelRetry();
    retries = 0;
    everSucceeded = false;
    generation += 1;
    set({ config: DEFAULT_DESKTOP_CONFIG, loaded: false });
  },
}));

onSessionEnd("desktopConfig", () => useDesktopConfigStore.getState().resetConfig());
