import { apiClient } from "../api/client";
import { now } from "../lib/clock";
import { dataOf } from "../lib/json";

const FRESH_MS = 30 * 60000;
// A failure is filed as this old, so the next read comes 2 minutes later.
const FAILED_AGE_MS = 28 * 60000;

const cache = new Map<string, { at: number; data: unknown; failed?: boolean }>();

// The attendance alert for an employee and day, read at most every 30 minutes.
export async function readAlert(employeeId: string, date: string): Promise<unknown> {
  const key = `${employeeId}:${date}`;
  const hit = cache.get(key);
  if (hit && now() - hit.at < FRESH_MS) return hit.data;
  try {
    const res = await apiClient.get("/regularization/alert");
    const data = dataOf(res.data) ?? null;
    cache.set(key, { at: now(), data });
    return data;
  } catch {
    cache.set(key, { at: now() - FAILED_AGE_MS, data: null, failed: true });
    return null;
  }
}

// Whether the last read for that employee and day failed, so that it is worth trying again.
export function alertReadFailed(employeeId: string, date: string): boolean {
  return cache.get(`${employeeId}:${date}`)?.failed === true;
}

export function resetAlertCache(): void {
  cache.clear();
}
