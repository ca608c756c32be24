import { useEffect, useState } from "react";
import { every } from "../lib/clock";
import { formatDuration } from "../lib/format";
import { asText } from "../lib/json";
import { findTask, useTaskTimerStore } from "../stores/useTaskTimerStore";
import { runningSeconds, trackedMinutes } from "../tasks/taskLogic";
import { setWindowMini } from "./windowMode";

export function MiniTimer() {
  const { activeTaskId, activeTimerStart } = useTaskTimerStore();
  useTaskTimerStore((s) => s.myTasks);
  const [, tick] = useState(0);
  const [busy, setBusy] = useState(false);
  useEffect(() => every(1000, () => tick((n) => n + 1)), []);
  const task = findTask(activeTaskId);
  const seconds = trackedMinutes(task) * 60 + runningSeconds(activeTimerStart);
  const act = (fn: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    fn()
      .catch((err: unknown) => console.error("[MiniTimer] action failed:", err))
      .finally(() => setBusy(false));
  };
  const tasks = useTaskTimerStore.getState();
  return (
    <div className="mini-timer">
      <span className="pulse-dot" aria-hidden="true" />
      <span className="mini-time num">{formatDuration(seconds)}</span>
      <span className="mini-title" title={asText(task?.title) ?? "Task"}>
        {asText(task?.title) || "Task"}
      </span>
      <button type="button" className="small" disabled={busy} onClick={() => act(() => tasks.stopTimer(activeTaskId!))}>
        Stop
      </button>
      <button
        type="button"
        className="small"
        disabled={busy}
        onClick={() => act(() => tasks.stopTimer(activeTaskId!, { complete: true }))}
      >
        Complete
      </button>
      <button type="button" className="small" onClick={() => setWindowMini(false, true)}>
        Expand
      </button>
    </div>
  );
}
