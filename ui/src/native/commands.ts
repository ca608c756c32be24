// One typed wrapper per native command. Each returns the raw promise; callers choose whether to
// wait and how to treat a failure (the sync pushes in ./sync.ts ignore them).
import { invokeNative } from "./invoke";

export interface NativeAuthContext {
  apiBase: string;
  accessToken: string;
  refreshToken: string;
  tenantId: string;
  appVersion: string;
}

export const setAuthContext = (ctx: NativeAuthContext) => invokeNative<null>("set_auth_context", { ...ctx });
export const setClockStatus = (clocked: boolean) => invokeNative<null>("set_clock_status", { clocked });
export const setSessionForeign = (foreign: boolean) => invokeNative<null>("set_session_foreign", { foreign });
export const setActiveTask = (taskId: string | null) => invokeNative<null>("set_active_task", { taskId });
export const updateTrayTooltip = (text: string) => invokeNative<null>("update_tray_tooltip", { text });
export const bringToFront = () => invokeNative<null>("bring_to_front");
export const appendLog = (level: string, message: string) => invokeNative<null>("append_log", { level, message });
export const getNativeAgentId = () => invokeNative<unknown>("get_agent_id");
export const restartApp = () => invokeNative<null>("restart_app");
export const openExternalUrl = (url: string) => invokeNative<null>("open_external_url", { url });

export interface ActiveWindowInfo {
  app_name: string;
  title: string;
  process_id: number;
  process_path: string;
}

export const captureScreenshot = () => invokeNative<string>("capture_screenshot");
export const screenFingerprint = () => invokeNative<string>("screen_fingerprint");
export const screenshotThumbnail = (image: string, width: number) => invokeNative<string>("screenshot_thumbnail", { image, width });
export const hasScreenRecordingPermission = (prompt: boolean) => invokeNative<boolean>("has_screen_recording_permission", { prompt });
export const getActiveWindowInfo = () => invokeNative<ActiveWindowInfo>("get_active_window_info");
export const readHostsBlock = () => invokeNative<string[]>("read_hosts_block");
export const writeHostsBlock = (domains: string[]) => invokeNative<null>("write_hosts_block", { domains });
export const terminateProcess = (pid: number) => invokeNative<null>("terminate_process", { pid });
export const privilegedHelperStatus = () => invokeNative<boolean>("privileged_helper_status");
export const installPrivilegedHelper = () => invokeNative<null>("install_privileged_helper");

export const getIdleState = () => invokeNative<unknown>("get_idle_state");
export const getIdleTime = () => invokeNative<unknown>("get_idle_time");
export const setInactiveTracking = (enabled: boolean, keepaliveSecs: number | null) => invokeNative<null>("set_inactive_tracking", { enabled, keepaliveSecs });
export const setIdleThreshold = (seconds: number) => invokeNative<null>("set_idle_threshold", { seconds });
export const setIdleClockoutEnabled = (enabled: boolean) => invokeNative<null>("set_idle_clockout_enabled", { enabled });
export const suppressAutoClockout = (ms: number) => invokeNative<null>("suppress_auto_clockout", { ms });
export const confirmPresence = () => invokeNative<null>("confirm_presence");

// What the native side knows of decisions a page before this one saw begin (wall-clock ms).
export interface PresenceState {
  locked: boolean;
  lockedAt: number | null;
  presenceConfirmedAt: number | null;
}
export const getPresenceState = () => invokeNative<PresenceState>("get_presence_state");
