import { apiClient } from "../api/client";
import { asRecord, asText, dataOf } from "../lib/json";
import { readTime } from "../regularization/timeText";

export interface LastPunch {
  atMs: number;
  deviceType: "in" | "out";
  deviceName: string;
}

export const PUNCH_FRESH_MS = 10 * 60000;

// The employee's last device punch, or null (also when the read fails).
export async function readLastPunch(): Promise<LastPunch | null> {
  try {
    const res = await apiClient.get("/attendance/me/last-biometric-punch");
    const d = asRecord(dataOf(res.data));
    const atMs = readTime(d?.recordTime);
    if (!d || atMs === null || (d.deviceType !== "in" && d.deviceType !== "out")) return null;
    return { atMs, deviceType: d.deviceType, deviceName: asText(d.deviceName) ?? "" };
  } catch {
    return null;
  }
}

// A punch worth offering: at most 10 minutes old (not in the future) and the way the desktop
// would go next.
export function punchApplies(p: LastPunch | null, clockedIn: boolean, nowMs: number): p is LastPunch {
  if (!p) return false;
  const age = nowMs - p.atMs;
  return age >= 0 && age <= PUNCH_FRESH_MS && p.deviceType === (clockedIn ? "out" : "in");
}
