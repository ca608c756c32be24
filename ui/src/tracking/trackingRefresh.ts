// Keeps the tracking configuration and the inactivity policy fresh: at start, at every change of
// the clocked-in state, every 15 minutes, when the window becomes visible, and on the service's
// "config_refresh" event.
import { useClockStore } from "../stores/useClockStore";
import { useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { fetchInactivityPolicy, flushInactivityPeriods } from "../stores/useInactivityStore";
import { startEventStream } from "./eventStream";

export const REFRESH_MS = 15 * 60 * 1000;

const fetchConfig = () => void useDesktopConfigStore.getState().fetchConfig();

export function startTrackingRefresh(): () => void {
  let periodic: ReturnType<typeof setInterval> | null = null;
  const refresh = () => {
    fetchConfig();
    void fetchInactivityPolicy();
    if (periodic) clearInterval(periodic);
    periodic = setInterval(() => {
      fetchConfig();
      void fetchInactivityPolicy();
      void flushInactivityPeriods();
    }, REFRESH_MS);
  };
  refresh();
  const unsubscribe = useClockStore.subscribe((s, prev) => {
    if (s.isClockedIn !== prev.isClockedIn) refresh();
  });
  const onVisibility = () => {
    if (document.visibilityState === "visible") fetchConfig();
  };
  document.addEventListener("visibilitychange", onVisibility);
  const stopStream = startEventStream(fetchConfig);
  return () => {
    if (periodic) clearInterval(periodic);
    unsubscribe();
    document.removeEventListener("visibilitychange", onVisibility);
    stopStream();
  };
}
