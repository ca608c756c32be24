import { useEffect, useRef } from "react";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { useWindowModeStore } from "../stores/useWindowModeStore";
import { switchAutomatically } from "./windowMode";

// The shell's automatic switches between the full window and the mini timer.
export function useAutomaticWindowMode(clockedInLayout: boolean): void {
  const timerRunning = useTaskTimerStore((s) => s.activeTaskId !== null);
  const { locks, pulse, mini, userExpanded } = useWindowModeStore();
  const held = locks.length > 0;
  const last = useRef({ layout: clockedInLayout, held, pulse });

  useEffect(() => {
    const before = last.current;
    last.current = { layout: clockedInLayout, held, pulse };
    if (mini && before.layout && !clockedInLayout) {
      switchAutomatically(false);
      return;
    }
    if (mini && held && !before.held) {
      switchAutomatically(false);
      return;
    }
    if (mini && pulse !== before.pulse) {
      switchAutomatically(false);
      return;
    }
    if (held) return;
    if (!timerRunning && userExpanded) useWindowModeStore.setState({ userExpanded: false });
    if (clockedInLayout && timerRunning && !mini && !userExpanded) switchAutomatically(true);
    else if (mini && !timerRunning) switchAutomatically(false);
  }, [clockedInLayout, timerRunning, held, pulse, mini, userExpanded]);
}
