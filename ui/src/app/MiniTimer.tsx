import { useState } from "react";
import { CompleteIcon, ExpandIcon, IconButton, StopIcon } from "../components/icons";
import { asText } from "../lib/json";
import { minuteOrigin, useTimedValue } from "../lib/useTimedValue";
import { findTask, useTaskTimerStore } from "../stores/useTaskTimerStore";
import { describeTaskError, runningSeconds, trackedMinutes } from "../tasks/taskLogic";
import { miniTimeText } from "./miniTime";
import { setWindowMini } from "./windowMode";

// The strip: the title gets the width (the time sits under it), the three actions are icons
// with tooltips.
export function MiniTimer() {
  const { activeTaskId, activeTimerStart } = useTaskTimerStore();
  useTaskTimerStore((s) => s.myTasks);
  const [busy, setBusy] = useState(false);
  // A failed action says so in the strip, in place of the time, until the next action.
  const [error, setError] = useState<string | null>(null);
  const task = findTask(activeTaskId);
  const tracked = trackedMinutes(task) * 60;
  const seconds = tracked + runningSeconds(activeTimerStart);
  // Seconds show during the first minute only; after that the text turns once a minute.
  const timeText = useTimedValue(() => miniTimeText(tracked + runningSeconds(activeTimerStart)), seconds < 60 ? 1000 : 60_000, activeTimerStart === null ? null : minuteOrigin(activeTimerStart, tracked));
  const title = asText(task?.title) || "Task";
  const act = (fn: () => Promise<void>, fallback: string) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    fn()
      .catch((err: unknown) => {
        console.error("[MiniTimer] action failed:", err);
        const text = describeTaskError(err, fallback);
        // A permission refusal has no text: the lists are read again instead.
        if (text === null) void useTaskTimerStore.getState().fetchTasks();
        setError(text);
      })
      .finally(() => setBusy(false));
  };
  const tasks = useTaskTimerStore.getState();
  return (
    <main className="mini-timer">
      <span className="pulse-dot" aria-hidden="true" />
      <div className="mini-text">
        <h1 className="mini-title" title={title}>
          {title}
        </h1>
        {error ? (
          <span className="mini-time mini-error" role="alert" title={error}>
            {error}
          </span>
        ) : (
          <span className="mini-time num">{timeText}</span>
        )}
      </div>
      <span className="mini-actions">
        <IconButton icon={StopIcon} label="Stop" disabled={busy} onClick={() => act(() => tasks.stopTimer(activeTaskId!), "Could not stop the timer.")} />
        <IconButton icon={CompleteIcon} label="Complete" disabled={busy} onClick={() => act(() => tasks.stopTimer(activeTaskId!, { complete: true }), "Could not mark this task complete.")} />
        <IconButton icon={ExpandIcon} label="Expand" onClick={() => setWindowMini(false, true)} />
      </span>
    </main>
  );
}
