import { useEffect, useState } from "react";
import { CompleteIcon, ExpandIcon, IconButton, StopIcon } from "../components/icons";
import { every } from "../lib/clock";
import { asText } from "../lib/json";
import { findTask, useTaskTimerStore } from "../stores/useTaskTimerStore";
import { runningSeconds, trackedMinutes } from "../tasks/taskLogic";
import { miniTimeText } from "./miniTime";
import { setWindowMini } from "./windowMode";

// The strip: the title gets the width (the time sits under it), the three actions are icons
// with tooltips.
export function MiniTimer() {
  const { activeTaskId, activeTimerStart } = useTaskTimerStore();
  useTaskTimerStore((s) => s.myTasks);
  const [, tick] = useState(0);
  const [busy, setBusy] = useState(false);
  useEffect(() => every(1000, () => tick((n) => n + 1)), []);
  const task = findTask(activeTaskId);
  const seconds = trackedMinutes(task) * 60 + runningSeconds(activeTimerStart);
  const title = asText(task?.title) || "Task";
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
      <span className="mini-text">
        <span className="mini-title" title={title}>
          {title}
        </span>
        <span className="mini-time num">{miniTimeText(seconds)}</span>
      </span>
      <span className="mini-actions">
        <IconButton icon={StopIcon} label="Stop" disabled={busy} onClick={() => act(() => tasks.stopTimer(activeTaskId!))} />
        <IconButton
          icon={CompleteIcon}
          label="Complete"
          disabled={busy}
          onClick={() => act(() => tasks.stopTimer(activeTaskId!, { complete: true }))}
        />
        <IconButton icon={ExpandIcon} label="Expand" onClick={() => setWindowMini(false, true)} />
      </span>
    </div>
  );
}
