// The automatic clock-out record in persistent storage (storage failures are ignored).
import { now } from "../lib/clock";
import { onSessionEnd } from "../lib/session";
import { persistent } from "../lib/storage";
import { useIdleStore } from "./useIdleStore";

export function markIdleClockOut(source: string, atMs: number): void {
  persistent.set("last_clock_out_source", source);
  const at = Number.isFinite(atMs) ? Math.min(atMs, now()) : now();
  persistent.set("idle_clock_out_at", String(at));
  useIdleStore.getState().setIdleClockOut(true);
}

export function clearIdleClockOut(): void {
  persistent.set("last_clock_out_source", "");
  persistent.remove("idle_clock_out_at");
  useIdleStore.getState().setIdleClockOut(false);
}

// Every way out of a session disarms the automatic clock-in and forgets the task it would restart.
onSessionEnd("idleClockOut", () => {
  clearIdleClockOut();
  persistent.remove("auto_stopped_task_id");
});

// The idle reading comes in whole seconds, so the same last input is seen up to a second (and a
// call's time) apart from one reading to the next; each write reaches the disk through WebKit's
// storage process, so an instant that has not moved by more than this is not written again.
export const LAST_ACTIVE_TOLERANCE_MS = 2000;

export function recordLastActive(ms: number): void {
  const stored = Number(persistent.get("last_active_at_ms") ?? NaN);
  if (Number.isFinite(stored) && Math.abs(stored - ms) < LAST_ACTIVE_TOLERANCE_MS) return;
  persistent.set("last_active_at_ms", String(ms));
}
