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
  // An idle reading (every 5 s) renders only when it moves the elapsed time; the seconds tick
  // from the clock-in instant and render only while the time runs.
  useIdleStore(elapsedNow);
  const elapsed = useTimedValue(elapsedNow, 1000, clock.isClockedIn ? clock.clockInMs : null);
  const todayTotalSec = clock.todayHours * 3600 + elapsed;
  const expectedSec = clockViewShiftHours(clock.shift) * 3600;
  return {
    isClockedIn: clock.isClockedIn,
    loading: clock.loading,
    elapsed,
    todayTotalSec,
    expectedSec,
    remainingSec: Math.max(0, expectedSec - todayTotalSec),
    progress: expectedSec > 0 ? Math.min(1, todayTotalSec / expectedSec) : 0,
    clockInBlocked: !clock.isClockedIn && !clockInEnabled,
    // The helper gate applies on macOS only.
    adminGateBlocked: false,
    toggle: toggleClock,
  };
}
