// The screen-recording permission banner's decisions: where the permission matters and how it is
// asked for. macOS needs its Screen Recording permission for screenshots and app usage; a Linux
// desktop asks only for screenshots (the window in front needs no permission there).
import { isMac } from "../app/updates/updateLogic";
import { PLATFORM } from "../api/config";
import { bridge } from "../native/bridge";
import { openExternal } from "../native/openExternal";
import type { DesktopConfig } from "../stores/useDesktopConfigStore";
import { hasScreenRecordingPermission } from "./screenshots";

export const isLinux = () => (bridge()?.settings?.platform || PLATFORM) === "linux";

export function permissionMatters(config: DesktopConfig): boolean {
  if (isMac()) return config.screenshot.enabled || config.appUsage.enabled;
  return isLinux() && config.screenshot.enabled;
}

// Asks the system (its own dialog), then reads the answer without asking.
export async function askForScreenRecording(): Promise<boolean> {
  await hasScreenRecordingPermission(true);
  return hasScreenRecordingPermission(false);
}

// The banner's check: granted, or else asked once per banner (`asked` is that banner's memory).
export async function checkScreenRecording(asked: { current: boolean }): Promise<boolean> {
  if (await hasScreenRecordingPermission(false)) return true;
  if (asked.current) return false;
  asked.current = true;
  return askForScreenRecording();
}

export const screenRecordingText = () =>
  isMac()
    ? "Your company's time-tracking policy captures screenshots / app usage. macOS requires the Screen Recording permission. Grant it, then restart the app."
    : "Your company's time-tracking policy captures screenshots. Your desktop asks before an app may take them: grant it when it asks.";

export const openScreenRecordingSettings = () => openExternal("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
