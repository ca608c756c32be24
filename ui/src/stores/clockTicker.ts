// While the interface runs: the minute tick (live elapsed time and the tray text) and the
// watchdog that keeps a clock action from leaving `loading` stuck.
import { everyAligned, now } from "../lib/clock";
import { formatDuration } from "../lib/format";
import { notifyTray } from "../native/sync";
import { sessionElapsedSeconds } from "./clockLogic";
import { useClockStore, type ClockState } from "./useClockStore";
import { useIdleStore } from "./useIdleStore";

const LOADING_WATCHDOG_MS = 20000;

export function currentElapsedSeconds(clock: ClockState = useClockStore.getState()): number {
  const idle = useIdleStore.getState();
  return sessionElapsedSeconds(
    {
      isClockedIn: clock.isClockedIn,
      clockInMs: clock.clockInMs,
      workedFreezeMs: clock.workedFreezeMs,
      idleSeconds: idle.idleSeconds,
      idleCheckedAt: idle.lastCheckedAt,
    },
    now(),
  );
}

export const NOT_CLOCKED_IN_TRAY_TEXT = "Pelmo HR — Not Clocked In";

export function trayText(elapsedSeconds: number): string {
  return `Pelmo HR — Clocked In (${formatDuration(elapsedSeconds)})`;
}

export function startClockTicker(): () => void {
  let lastMinute: number | null = null;
  let lastClocked: boolean | null = null;
  const tick = () => {
    const clock = useClockStore.getState();
    const elapsed = currentElapsedSeconds(clock);
    const minute = Math.floor(elapsed / 60);
    if (minute === lastMinute && clock.isClockedIn === lastClocked) return;
    lastMinute = minute;
    lastClocked = clock.isClockedIn;
    useClockStore.setState({ liveElapsedSec: clock.isClockedIn ? elapsed : 0 });
    notifyTray(clock.isClockedIn ? trayText(elapsed) : NOT_CLOCKED_IN_TRAY_TEXT);
  };
  // The minute turns on the minutes from the clock-in instant, or when a store change moves the
  // elapsed time (a clock action, an idle reading); nothing ticks while clocked out.
  let stopMinutes = () => {};
  let origin: number | null = null;
  const follow = () => {
    tick();
    const clock = useClockStore.getState();
    const next = clock.isClockedIn ? clock.clockInMs : null;
    if (next === origin) return;
    stopMinutes();
    stopMinutes = () => {};
    origin = next;
    if (origin !== null) stopMinutes = everyAligned(60_000, origin, tick);
  };
  follow();
  const unfollowClock = useClockStore.subscribe(follow);
  const unfollowIdle = useIdleStore.subscribe(tick);

  let watchdog: ReturnType<typeof setTimeout> | null = null;
  const watch = (loading: boolean) => {
    if (loading && !watchdog) {
      watchdog = setTimeout(() => {
        watchdog = null;
        useClockStore.setState({ loading: false });
        void useClockStore.getState().fetchStatus();
      }, LOADING_WATCHDOG_MS);
    } else if (!loading && watchdog) {
      clearTimeout(watchdog);
      watchdog = null;
    }
  };
  watch(useClockStore.getState().loading);
  const unsubscribe = useClockStore.subscribe((s) => watch(s.loading));

  return () => {
    stopMinutes();
    unfollowClock();
    unfollowIdle();
    unsubscribe();
    if (watchdog) clearTimeout(watchdog);
  };
}
