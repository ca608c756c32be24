// The ordered close of a clocked-in session, shared by closing the window and signing out: stop
// the task timer, clock out, then let the uploads the clock-out starts go out, each given a short
// time. The session's tokens must still be in place for all three.
import { waitAtMost } from "../lib/clock";
import { finalUploadsSettled } from "../tracking/finalUploads";
import { useClockStore } from "./useClockStore";
import { useTaskTimerStore } from "./useTaskTimerStore";

export const STOP_TIMER_WAIT_MS = 3000;
export const CLOCK_OUT_WAIT_MS = 4000;
export const FINAL_UPLOADS_WAIT_MS = 3000;

export async function closeClockedInSession(): Promise<void> {
  const tasks = useTaskTimerStore.getState();
  if (tasks.activeTaskId) {
    await waitAtMost(tasks.stopTimer(tasks.activeTaskId, { timeoutMs: STOP_TIMER_WAIT_MS, skipRefresh: true }), STOP_TIMER_WAIT_MS);
  }
  await waitAtMost(useClockStore.getState().clockOut({ source: "manual" }), CLOCK_OUT_WAIT_MS);
  await waitAtMost(finalUploadsSettled(), FINAL_UPLOADS_WAIT_MS);
}
