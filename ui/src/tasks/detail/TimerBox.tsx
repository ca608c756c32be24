import { useState } from "react";
import { isApiError } from "../../api/client";
import { ErrorLine } from "../../components/Tile";
import { asRecord, asText } from "../../lib/json";
import { useTimedValue } from "../../lib/useTimedValue";
import { useTaskTimerStore } from "../../stores/useTaskTimerStore";
import { DEPENDENCY_TEXT, formatTimer, startRefusal, viewerMinutes } from "../detailLogic";
import { runningSeconds, type Task } from "../taskLogic";

// The sheet's timer: start, or the running time with stop and complete.
export function TimerBox({ task, taskKey, viewerId, onChanged }: { task: Task; taskKey: string; viewerId: string | null; onChanged(): void }) {
  const { activeTaskId, activeTimerStart } = useTaskTimerStore();
  const running = activeTaskId === taskKey;
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const tracked = viewerMinutes(task);
  const run = async (fn: () => Promise<void>, fallback: string) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (err) {
      setError(asText(asRecord(isApiError(err) ? err.response?.data : null)?.message) || (err instanceof Error && err.message) || fallback);
    } finally {
      setBusy(false);
      onChanged();
      void useTaskTimerStore.getState().fetchTasks();
    }
  };
  const refusal = startRefusal(task, viewerId);
  const start = () => {
    if (refusal) return;
    void run(() => useTaskTimerStore.getState().startTimer(taskKey), "Failed to start timer");
  };
  const secs = useTimedValue(() => (running ? runningSeconds(activeTimerStart) : 0), 1000, running ? activeTimerStart : null);
  return (
    <section className="card timer-box">
      {running ? (
        <>
          <div className="timer-big num">{formatTimer(tracked * 60 + secs)}</div>
          {tracked > 0 && (
            <p className="muted small num">
              ({formatTimer(tracked * 60)} + {formatTimer(secs)})
            </p>
          )}
          <div className="dialog-actions">
            <button type="button" disabled={busy} onClick={() => void run(() => useTaskTimerStore.getState().stopTimer(taskKey), "Could not stop the timer.")}>
              Stop
            </button>
            <button type="button" className="primary" disabled={busy} onClick={() => void run(() => useTaskTimerStore.getState().stopTimer(taskKey, { complete: true }), "Could not mark this task complete.")}>
              Complete
            </button>
          </div>
        </>
      ) : (
        <>
          <p className="muted">{tracked > 0 ? `${formatTimer(tracked * 60)} tracked` : "Track time on this task"}</p>
          <button type="button" className="primary" disabled={busy || !!refusal} title={refusal ?? undefined} onClick={start}>
            Start Timer
          </button>
          {/* The dependency banner above already says why; the assignee rule is said here once. */}
          {refusal && refusal !== DEPENDENCY_TEXT && <p className="muted small">{refusal}</p>}
        </>
      )}
      <ErrorLine text={error} />
    </section>
  );
}
