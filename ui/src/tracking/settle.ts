// What follows an automatic clock-out attempt (idle warning, lock, sleep): stop and remember the
// task, arm the automatic clock-in, or leave everything running when the session stayed open.
import { sessionEnded, type SessionId } from "../lib/session";
import { persistent } from "../lib/storage";
import { rendererLog } from "../native/log";
import { markIdleClockOut } from "../stores/idleClockOut";
import { takeAlreadyClosedReason, useClockStore } from "../stores/useClockStore";
import { useIdleStore } from "../stores/useIdleStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";

export interface SettleTexts {
  succeeded(task: string): string;
  notClosed(closed: boolean): string;
  staleKeepAlive(task: string): string;
  otherAutomaticClose(): string;
  closedElsewhere(reason: string | null, task: string): string;
}

export interface SettleInput {
  source: "idle" | "lock" | "suspend";
  anchorMs: number;
  task: string | null;
  closed: boolean;
  texts: SettleTexts;
  // console prefix for a failure of the bookkeeping itself
  tag: string;
  // the session the clock-out was made in: none of this applies to the next one
  session: SessionId;
}

async function stopTask(task: string | null): Promise<void> {
  if (!task || useTaskTimerStore.getState().activeTaskId !== task) return;
  try {
    await useTaskTimerStore.getState().stopTimer(task);
  } catch {
    await useTaskTimerStore
      .getState()
      .stopTimer(task)
      .catch(() => {});
  }
}

function rememberTask(task: string | null): void {
  if (task) persistent.set("auto_stopped_task_id", task);
  else persistent.remove("auto_stopped_task_id");
}

export async function settleAutomaticClockOut(input: SettleInput): Promise<void> {
  const { source, anchorMs, task, closed, texts } = input;
  const shown = task ?? "-";
  if (sessionEnded(input.session)) {
    console.log(`${input.tag} the session ended during the automatic clock-out — nothing armed`);
    return;
  }
  try {
    const reason = takeAlreadyClosedReason();
    const clockedIn = useClockStore.getState().isClockedIn;
    if (closed && !clockedIn) {
      await stopTask(task);
      rememberTask(task);
      markIdleClockOut(source, anchorMs);
      rendererLog("info", texts.succeeded(shown));
    } else if (clockedIn) {
      useClockStore.getState().setWorkedFreeze(null);
      rendererLog("warn", texts.notClosed(closed));
    } else {
      await stopTask(task);
      if (reason === "stale_keepalive") {
        rememberTask(task);
        markIdleClockOut(source, anchorMs);
        rendererLog("info", texts.staleKeepAlive(shown));
      } else if (useIdleStore.getState().idleClockOut) {
        rendererLog("info", texts.otherAutomaticClose());
      } else {
        persistent.remove("auto_stopped_task_id");
        rendererLog("warn", texts.closedElsewhere(reason, shown));
      }
    }
  } catch (err) {
    console.error(`${input.tag} post-clock-out bookkeeping failed:`, err);
  }
}
