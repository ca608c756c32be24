// The service's version check and where an update is downloaded from.
import { apiClient } from "../../api/client";
import { API_ORIGIN, BUILD_FLAVOUR, PLATFORM } from "../../api/config";
import { asRecord, asText } from "../../lib/json";
import { bridge } from "../../native/bridge";
import { appInfo } from "../../native/plugins";

// Read at call time: the shell's settings name the system.
export const isMac = () => (bridge()?.settings?.platform || PLATFORM) === "macos";

export function flavourPath(flavour: string = BUILD_FLAVOUR): string {
  return flavour === "desktop" ? "/desktop-app" : "/velqo-app";
}

export const downloadPage = () => API_ORIGIN + flavourPath();

export function normaliseDownloadUrl(value: unknown): string {
  const url = (typeof value === "string" ? value : "").trim();
  if (!url) return downloadPage();
  if (/^https?:\/\//i.test(url)) return url;
  return API_ORIGIN + (url.startsWith("/") ? url : `/${url}`);
}

export function targetOf(userAgent: string): string | null {
  if (/windows/i.test(userAgent)) return "windows";
  if (/mac os|macintosh/i.test(userAgent)) return "macos";
  if (/linux/i.test(userAgent)) return "linux";
  return null;
}

export interface CheckUpdateAnswer {
  force_update: boolean;
  latest_version: string | null;
  download_url: string | null;
  notes: string | null;
}

let runningVersion: Promise<string> | null = null;

// Read once; "unknown" when the shell cannot say.
export function readRunningVersion(): Promise<string> {
  runningVersion ??= appInfo().then(
    (info) => asText(info?.version) || "unknown",
    () => "unknown",
  );
  return runningVersion;
}

export function resetRunningVersion(): void {
  runningVersion = null;
}

export async function checkUpdate(): Promise<CheckUpdateAnswer> {
  const version = await readRunningVersion();
  const target = targetOf(typeof navigator === "undefined" ? "" : navigator.userAgent);
  const res = await apiClient.get(`${flavourPath()}/check-update`, {
    params: { version, ...(target ? { target } : {}) },
  });
  const body = asRecord(res.data) ?? {};
  return {
    force_update: body.force_update === true,
    latest_version: asText(body.latest_version),
    download_url: asText(body.download_url),
    notes: asText(body.notes),
  };
}
