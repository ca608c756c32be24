import { getActiveWindowInfo } from "../native/commands";
import { matchBlockedApp } from "./matchBlockedApp";
import { useBlockedAppStore } from "./useBlockedAppStore";

const text = (v: unknown) => (typeof v === "string" ? v : "");

// One look at the application in front; a blocked one gets the warning. Its process id is 0 when
// the native side could not establish it: the warning then ends without terminating anything,
// rather than terminate a process the window may not belong to.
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
    if (!matched) return;
    const pid = Number(info.process_id);
    useBlockedAppStore.getState().show({
      matchedValue: matched,
      appName: appName || matched,
      pid: Number.isInteger(pid) && pid > 0 ? pid : 0,
      windowTitle: text(info.title),
    });
  };
}
