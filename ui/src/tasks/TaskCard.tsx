import { useState } from "react";
import { now } from "../lib/clock";
import { formatDuration } from "../lib/format";
import { asText } from "../lib/json";
import { minuteOrigin, useTimedValue } from "../lib/useTimedValue";
import { useAuthStore } from "../stores/useAuthStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { startRefusal } from "./detailLogic";
import { MarkCompleteDialog } from "./MarkCompleteDialog";
import { assigneeName, dueGroup, runningSeconds, shortDate, stateLabel, taskKey, taskState, trackedMinutes, type Task } from "./taskLogic";

export type CardAction = "reopen" | "withdraw" | "stop" | "start" | "complete";

export const ACTION_FALLBACK: Record<CardAction, string> = {
  reopen: "Could not reopen this task.",
  withdraw: "Could not withdraw this task from approval.",
  stop: "Could not stop the timer.",
  start: "Could not start the timer.",
  complete: "Could not mark this task complete.",
};

export function TaskCard({ task, showAssignee, onOpen, onAction }: { task: Task; showAssignee: boolean; onOpen(key: string): void; onAction(key: string, action: CardAction): Promise<void> }) {
  const key = taskKey(task);
  const { activeTaskId, activeTimerStart } = useTaskTimerStore();
  const running = activeTaskId === key;
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const state = taskState(task);
  const tracked = trackedMinutes(task);
  // Shown in whole minutes: a running timer renders when its minute turns, not every second.
  const trackedText = useTimedValue(
    () => formatDuration(tracked * 60 + (running ? runningSeconds(activeTimerStart) : 0)),
    60_000,
    running && activeTimerStart !== null ? minuteOrigin(activeTimerStart, tracked * 60) : null,
  );
  const due = shortDate(task.due_date);
  const overdue = dueGroup(task, now()) === "Overdue";
  const title = asText(task.title) || "—";

  const act = async (action: CardAction) => {
    if (busy) return;
    setBusy(true);
    try {
      await onAction(key, action);
    } finally {
      setBusy(false);
    }
  };
  const footerAction: CardAction = state === "done" ? "reopen" : state === "review" ? "withdraw" : running ? "stop" : "start";
  const viewerId = useAuthStore((s) => (s.user?.employee?.id != null ? String(s.user.employee.id) : null));
  const refusal = footerAction === "start" ? startRefusal(task, viewerId) : null;
  const footerLabel = { reopen: "Reopen", withdraw: "Withdraw", stop: "Stop", start: "Start", complete: "" }[footerAction];

  return (
    <article className={`task-card ${running ? "running" : ""}`} aria-label={title}>
      <div className="chips">
        <span className={`chip state-${state}`}>{stateLabel(task)}</span>
        {asText(task.project_name) && <span className="chip">{asText(task.project_name)}</span>}
        {asText(task.milestone_name) && <span className="chip">{asText(task.milestone_name)}</span>}
        {showAssignee && assigneeName(task) && <span className="chip">{assigneeName(task)}</span>}
        <span className="card-corner">
          {state === "done" && (
            <button type="button" className="small ghost" disabled={busy} onClick={() => void act("reopen")}>
              Reopen task
            </button>
          )}
          {state === "review" && <span className="muted small">Waiting for approval</span>}
          {state === "active" && (
            <button type="button" className="small ghost" disabled={busy} onClick={() => setConfirming(true)}>
              Mark complete
            </button>
          )}
        </span>
      </div>
      <button type="button" className="task-title" onClick={() => onOpen(key)}>
        {state !== "done" && <i className={`priority-dot p-${asText(task.priority) ?? "none"}`} aria-hidden="true" />}
        {title}
      </button>
      {due && <p className={`small ${overdue && state !== "review" ? "error" : "muted"}`}>{overdue && state !== "review" ? `Overdue · ${due}` : `Due ${due}`}</p>}
      {state === "review" && <p className="small muted">Submitted — waiting for your approver. It closes once every level approves.</p>}
      {!(state === "done" && tracked <= 0) && (
        <div className="card-footer">
          <span className="small muted">
            <span className="num">{trackedText}</span> My time tracked
          </span>
          <button
            type="button"
            className={`small ${footerAction === "start" ? "primary" : ""}`}
            disabled={busy || !!refusal}
            title={refusal ?? (footerAction === "withdraw" ? "Take this back from approval" : undefined)}
            onClick={() => void act(footerAction)}
          >
            {footerLabel}
          </button>
        </div>
      )}
      {confirming && (
        <MarkCompleteDialog
          task={task}
          running={running}
          onCancel={() => setConfirming(false)}
          onConfirm={async () => {
            await act("complete");
            setConfirming(false);
          }}
        />
      )}
    </article>
  );
}
