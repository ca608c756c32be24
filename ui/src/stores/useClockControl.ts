import { useTimedValue } from "../lib/useTimedValue";
import { clockViewShiftHours } from "./clockLogic";
import { currentElapsedSeconds } from "./clockTicker";
import { useClockStore } from "./useClockStore";
import { useDesktopConfigStore } from "./useDesktopConfigStore";
import { useIdleStore } from "./useIdleStore";
import { useTabStore } from "./useTabStore";
import { useTaskTimerStore } from "./useTaskTimerStore";

export interface ClockControl {
  isClockedIn: boolean;
  loading: boolean;
  elapsed: number;
  todayTotalSec: number;
  // The same two read at the current instant, for the texts that show seconds (SecondsText),
  // and the instant their seconds turn on (null while clocked out).
  elapsedNow(): number;
  todayTotalNow(): number;
  secondsOrigin: number | null;
  expectedSec: number;
  remainingSec: number;
  progress: number;
  clockInBlocked: boolean;
  adminGateBlocked: boolean;
  toggle(): Promise<void>;
}

// The button's action: clock out (stopping the running task first), or clock in unless the
// service already has a session open.
export async function toggleClock(): Promise<void> {
  const clock = useClockStore.getState();
  try {
    if (clock.isClockedIn) {
      const tasks = useTaskTimerStore.getState();
      if (tasks.activeTaskId) await tasks.stopTimer(tasks.activeTaskId).catch(() => {});
      await clock.clockOut({ source: "manual" });
      return;
    }
    if ((await clock.fetchStatus()) === "open" || useClockStore.getState().isClockedIn) {
      useTabStore.getState().setTab("tasks");
      return;
    }
    await useClockStore.getState().clockIn();
    if (useClockStore.getState().isClockedIn) useTabStore.getState().setTab("tasks");
  } catch {
    // the store already holds the message
    useClockStore.setState({ loading: false });
  }
}

export function useClockControl(): ClockControl {
  const clock = useClockStore();
  const clockInEnabled = useDesktopConfigStore((s) => s.config.clockInEnabled);
  const elapsedNow = () => currentElapsedSeconds(clock);
  const todayTotalNow = () => clock.todayHours * 3600 + elapsedNow();
  const expectedSec = clockViewShiftHours(clock.shift) * 3600;
  const secondsOrigin = clock.isClockedIn ? clock.clockInMs : null;
  // The figures rendered from here are whole minutes (SecondsText writes the running seconds):
  // they are checked on the seconds from the clock-in instant and at each idle reading, and
  // render when a minute shown turns.
  const shownMinutes = () => {
    const total = todayTotalNow();
    return `${Math.floor(elapsedNow() / 60)} ${Math.floor(total / 60)} ${Math.floor(Math.max(0, expectedSec - total) / 60)}`;
  };
  useIdleStore(shownMinutes);
  useTimedValue(shownMinutes, 1000, secondsOrigin);
  const elapsed = elapsedNow();
  const todayTotalSec = todayTotalNow();
  return {
    isClockedIn: clock.isClockedIn,
    loading: clock.loading,
    elapsed,
    todayTotalSec,
    elapsedNow,
    todayTotalNow,
    secondsOrigin,
    expectedSec,
    remainingSec: Math.max(0, expectedSec - todayTotalSec),
    progress: expectedSec > 0 ? Math.min(1, todayTotalSec / expectedSec) : 0,
    clockInBlocked: !clock.isClockedIn && !clockInEnabled,
    // The helper gate applies on macOS only.
    adminGateBlocked: false,
    toggle: toggleClock,
  };
}
