// Typed wrappers for the shell's own facilities (names prefixed "plugin:").
import { invokeNative } from "./invoke";

export interface ShellHttpRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: string;
  bodyBase64?: string;
  timeoutMs: number;
}

export interface ShellHttpResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  body: string;
  bodyBase64?: string;
}

export const httpFetch = (req: ShellHttpRequest) => invokeNative<ShellHttpResponse>("plugin:http|fetch", { ...req });

export const secretsGet = (name: string) => invokeNative<string | null>("plugin:secrets|get", { name });
export const secretsSet = (name: string, value: string) => invokeNative<null>("plugin:secrets|set", { name, value });
export const secretsDelete = (name: string) => invokeNative<null>("plugin:secrets|delete", { name });

export const openUrl = (url: string) => invokeNative<null>("plugin:opener|open_url", { url });

export interface ShellStreamHead {
  status: number;
  statusText: string;
  headers: Record<string, string>;
}

// Chunks arrive as "shell://http-chunk" {streamId, text}, the end as "shell://http-end".
export const httpStreamOpen = (req: { streamId: string; method: string; url: string; headers: Record<string, string> }) => invokeNative<ShellStreamHead>("plugin:http|stream_open", { ...req });
export const httpStreamAbort = (streamId: string) => invokeNative<null>("plugin:http|stream_abort", { streamId });

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
  platform: string;
  arch: string;
}

export const appInfo = () => invokeNative<AppInfo>("plugin:app|info");

export interface MonitorInfo {
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
}

export const windowSetSize = (width: number, height: number) => invokeNative<null>("plugin:window|set_size", { width, height });
export const windowSetPosition = (x: number, y: number) => invokeNative<null>("plugin:window|set_position", { x, y });
export const windowSetTitle = (title: string) => invokeNative<null>("plugin:window|set_title", { title });
export const windowSetAlwaysOnTop = (value: boolean) => invokeNative<null>("plugin:window|set_always_on_top", { value });
export const windowIsMinimized = () => invokeNative<boolean>("plugin:window|is_minimized");
export const windowIsFocused = () => invokeNative<boolean>("plugin:window|is_focused");
export const windowMonitors = () => invokeNative<MonitorInfo[]>("plugin:window|monitors");
// While enabled, a close request is cancelled and "shell://close-requested" is emitted.
export const windowInterceptClose = (enabled: boolean) => invokeNative<null>("plugin:window|intercept_close", { enabled });
export const windowDestroy = () => invokeNative<null>("plugin:window|destroy");

export const autostartIsEnabled = () => invokeNative<boolean>("plugin:autostart|is_enabled");
export const autostartEnable = () => invokeNative<null>("plugin:autostart|enable");
export const autostartDisable = () => invokeNative<null>("plugin:autostart|disable");

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string;
}

export const updaterCheck = () => invokeNative<UpdateInfo | null>("plugin:updater|check");
// Progress arrives as "shell://update-progress" {downloaded, total}.
export const updaterDownloadAndInstall = () => invokeNative<null>("plugin:updater|download_and_install");

// What the desktop keeps from the app (the window in front, screenshots), each with the reason
// in words for the employee; null where nothing is missing.
export interface DesktopGaps {
  activeWindow: string | null;
  screenshots: string | null;
}

export const desktopGaps = () => invokeNative<DesktopGaps>("plugin:desktop|gaps");
