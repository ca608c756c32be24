// While signed in: the shift and week once, the status at start, every 60 s, and whenever the
// window gains focus or becomes visible with no clock action running.
import { every } from "../lib/clock";
import { clockActionInFlight } from "./clockAction";
import { useClockStore } from "./useClockStore";

const STATUS_PERIOD_MS = 60000;

// onReady runs once the first shift and status reads have settled, whatever their outcome.
export function startAttendanceRefresh(onReady?: () => void): () => void {
  const clock = () => useClockStore.getState();
  void clock()
    .fetchShiftAndStats()
    .catch(() => {})
    .then(() => clock().fetchStatus())
    .catch(() => {})
    .finally(() => onReady?.());
  const stopPoll = every(STATUS_PERIOD_MS, () => void clock().fetchStatus());
  const onWake = () => {
    if (document.visibilityState === "hidden" || clockActionInFlight()) return;
    void clock().fetchStatus();
  };
  window.addEventListener("focus", onWake);
  document.addEventListener("visibilitychange", onWake);
  return () => {
    stopPoll();
    window.removeEventListener("focus", onWake);
    document.removeEventListener("visibilitychange", onWake);
  };
}
