// The ordered close of a session, above the stores it closes. A clocked-in session, whether the
// window closes or the user signs out: stop the task timer, clock out, then let the uploads the
// clock-out starts go out, each given a short time. The session's tokens must still be in place
// for all three.
import { waitAtMost } from "../lib/clock";
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";
import { closeOpenPeriodForSignOut } from "../stores/useInactivityStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { finalUploadsSettled } from "../tracking/finalUploads";

export const STOP_TIMER_WAIT_MS = 3000;
export const CLOCK_OUT_WAIT_MS = 4000;
export const FINAL_UPLOADS_WAIT_MS = 3000;
const PERIOD_CLOSE_WAIT_MS = 3000;

export async function closeClockedInSession(): Promise<void> {
  const tasks = useTaskTimerStore.getState();
  if (tasks.activeTaskId) {
    await waitAtMost(tasks.stopTimer(tasks.activeTaskId, { timeoutMs: STOP_TIMER_WAIT_MS, skipRefresh: true }), STOP_TIMER_WAIT_MS);
  }
  await waitAtMost(useClockStore.getState().clockOut({ source: "manual" }), CLOCK_OUT_WAIT_MS);
  await waitAtMost(finalUploadsSettled(), FINAL_UPLOADS_WAIT_MS);
}

// Signing out: the tokens go only after the last uploads of the session have been sent with them.
export async function logout(): Promise<void> {
  if (useClockStore.getState().isClockedIn) await closeClockedInSession();
  await waitAtMost(closeOpenPeriodForSignOut(), PERIOD_CLOSE_WAIT_MS);
  useAuthStore.getState().signedOut();
}
