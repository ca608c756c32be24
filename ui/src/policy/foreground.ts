import { getActiveWindowInfo } from "../native/commands";
import { matchBlockedApp } from "./matchBlockedApp";
import { useBlockedAppStore } from "./useBlockedAppStore";

const text = (v: unknown) => (typeof v === "string" ? v : "");

// One look at the application in front; a blocked one with a process id gets the warning.
export function createForegroundCheck(alive: () => boolean): (blockedApps: readonly string[]) => Promise<void> {
  let lastSeen: string | null = null;
  return async (blockedApps) => {
    if (useBlockedAppStore.getState().target) return;
    const info = await getActiveWindowInfo().catch(() => null);
    if (!info || typeof info !== "object" || !alive()) return;
    const appName = text(info.app_name);
    const path = text(info.process_path);
    const seen = JSON.stringify([appName, path]);
    if (seen !== lastSeen) {
      lastSeen = seen;
      console.log("[block] foreground app:", appName, path);
    }
    const matched = matchBlockedApp(appName, blockedApps, path);
    const pid = Number(info.process_id);
    if (!matched || !Number.isInteger(pid) || pid <= 0) return;
    useBlockedAppStore.getState().show({
      matchedValue: matched,
      appName: appName || matched,
      pid,
      windowTitle: text(info.title),
    });
  };
}
