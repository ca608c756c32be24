// The automatic clock-in after an automatic clock-out: three active readings in a row, within
// 4 hours of the clock-out, clock the user back in and restart the stopped task.
import { errorBodyMessage } from "../api/client";
import { now } from "../lib/clock";
import { currentSession, sessionEnded } from "../lib/session";
import { persistent } from "../lib/storage";
import { readIdleSeconds } from "../native/idle";
import { rendererLog } from "../native/log";
import { beginClockAction, endClockAction } from "../stores/clockAction";
import { useClockStore } from "../stores/useClockStore";
import { useIdleStore } from "../stores/useIdleStore";
import { closeInactivityPeriod } from "../stores/useInactivityStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { startWarmup } from "./presence";

const POLL_MS = 5000;
const ACTIVE_S = 5;
const READINGS_NEEDED = 3;
const LONGEST_BREAK_MS = 4 * 3600 * 1000;

const disarm = () => useIdleStore.getState().setIdleClockOut(false);

// One watch for one arming; returns its stop.
function watch(): () => void {
  if (persistent.get("last_clock_out_source") === "manual") {
    disarm();
    return () => {};
  }
  console.log("[AutoClockIn] watching for user activity (idle clock-out confirmed)...");
  let stopped = false;
  let active = 0;
  let attempting = false;

  const attempt = async () => {
    const at = persistent.get("idle_clock_out_at");
    const atMs = at === null || at === "" ? NaN : Number(at);
    if (Number.isFinite(atMs) && now() - atMs > LONGEST_BREAK_MS) {
      rendererLog("info", `[AutoClockIn] break of ${Math.round((now() - atMs) / 60000)} min exceeds the auto-resume window — manual clock-in required`);
      persistent.remove("auto_stopped_task_id");
      persistent.remove("idle_clock_out_at");
      persistent.set("last_clock_out_source", "");
      disarm();
      return;
    }
    const source = persistent.get("last_clock_out_source") || "-";
    rendererLog("info", `[AutoClockIn] sustained activity after an automatic clock-out (source=${source}) — clocking in`);
    disarm();
    persistent.set("last_clock_out_source", "");
    startWarmup();
    const task = persistent.get("auto_stopped_task_id");
    attempting = true;
    beginClockAction();
    const session = currentSession();
    try {
      await useClockStore.getState().clockIn();
      // a session that ended meanwhile gets no timer of this one's
      if (task && !sessionEnded(session)) {
        try {
          await useTaskTimerStore.getState().startTimer(task);
        } catch (err) {
          console.error("[AutoClockIn] task resume failed:", err);
        }
      }
    } catch (err) {
      const message = errorBodyMessage(err) || (err instanceof Error ? err.message : String(err));
      rendererLog("error", `[AutoClockIn] clock-in failed: ${message}`);
    } finally {
      attempting = false;
      endClockAction();
    }
  };

  const poll = async () => {
    if (attempting || stopped) return;
    let idle: number;
    try {
      idle = await readIdleSeconds();
    } catch (err) {
      console.error("[AutoClockIn] error:", err);
      return;
    }
    if (stopped || attempting) return;
    if (idle < ACTIVE_S) {
      closeInactivityPeriod(idle);
      active += 1;
    } else {
      active = 0;
    }
    if (active >= READINGS_NEEDED) await attempt();
  };

  void poll();
  const timer = setInterval(() => void poll(), POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

export function startAutoClockIn(): () => void {
  let stopWatch: (() => void) | null = null;
  const update = () => {
    const wanted = !useClockStore.getState().isClockedIn && useIdleStore.getState().idleClockOut;
    if (wanted && !stopWatch) {
      stopWatch = watch();
      // a manual clock-out disarms at once
      if (!useIdleStore.getState().idleClockOut) {
        stopWatch();
        stopWatch = null;
      }
    } else if (!wanted && stopWatch) {
      stopWatch();
      stopWatch = null;
    }
  };
  const unsubscribeClock = useClockStore.subscribe((s, prev) => {
    if (s.isClockedIn && !prev.isClockedIn && useIdleStore.getState().idleClockOut) disarm();
    update();
  });
  const unsubscribeIdle = useIdleStore.subscribe((s, prev) => {
    if (s.idleClockOut !== prev.idleClockOut) update();
  });
  update();
  return () => {
    unsubscribeClock();
    unsubscribeIdle();
    stopWatch?.();
    stopWatch = null;
  };
}
