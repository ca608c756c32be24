// Closing the window while clocked in: stop the task timer, clock out, and let the uploads the
// clock-out starts finish, each given a short time, then close whatever happened.
import { waitAtMost } from "../lib/clock";
import { windowDestroy } from "../native/plugins";
import { useClockStore } from "../stores/useClockStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { finalUploadsSettled } from "../tracking/finalUploads";

export const STOP_TIMER_WAIT_MS = 3000;
export const CLOCK_OUT_WAIT_MS = 4000;
export const FINAL_UPLOADS_WAIT_MS = 3000;

let closing = false;

export function isClosing(): boolean {
  return closing;
}

export async function clockOutAndClose(): Promise<void> {
  closing = true;
  const tasks = useTaskTimerStore.getState();
  if (tasks.activeTaskId) {
    await waitAtMost(tasks.stopTimer(tasks.activeTaskId, { timeoutMs: STOP_TIMER_WAIT_MS, skipRefresh: true }), STOP_TIMER_WAIT_MS);
  }
  await waitAtMost(useClockStore.getState().clockOut({ source: "manual" }), CLOCK_OUT_WAIT_MS);
  await waitAtMost(finalUploadsSettled(), FINAL_UPLOADS_WAIT_MS);
  try {
    await windowDestroy();
  } catch (err) {
    console.error("[Close] destroy failed:", err);
  }
}

export function resetCloseFlow(): void {
  closing = false;
}
