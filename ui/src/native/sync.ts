// Pushes of interface state to the native side. Every push carries absolute values and is
// fire-and-forget: a lost push is repaired by the next one.
import { API_URL, APP_VERSION } from "../api/config";
import { ACCESS_TOKEN, REFRESH_TOKEN, getToken } from "../api/tokens";
import { persistent } from "../lib/storage";
import { useWindowModeStore } from "../stores/useWindowModeStore";
import { bringToFront, setActiveTask, setAuthContext, setClockStatus, setSessionForeign, updateTrayTooltip } from "./commands";
import { isUnsupportedError } from "./invoke";

const ignore = () => {};

let sessionForeignUnsupported = false;

export function pushNativeAuthContext(): void {
  setAuthContext({
    apiBase: API_URL,
    accessToken: getToken(ACCESS_TOKEN) ?? "",
    refreshToken: getToken(REFRESH_TOKEN) ?? "",
    tenantId: persistent.get("tenant_id") ?? "",
    appVersion: APP_VERSION,
  }).catch(ignore);
}

export function pushClockStatus(clocked: boolean): void {
  setClockStatus(clocked).catch(ignore);
}

export function pushSessionForeign(foreign: boolean): void {
  if (sessionForeignUnsupported) return;
  setSessionForeign(foreign).catch((err: unknown) => {
    if (isUnsupportedError(err)) sessionForeignUnsupported = true;
  });
}

export function pushActiveTask(taskKey: string | null): void {
  setActiveTask(taskKey).catch(ignore);
}

export function notifyTray(text: string): void {
  updateTrayTooltip(text).catch(ignore);
}

export function bringAppToFront(): void {
  useWindowModeStore.getState().requestFullWindow();
  bringToFront().catch(ignore);
}

export function resetSyncLatches(): void {
  sessionForeignUnsupported = false;
}
