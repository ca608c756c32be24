import { useEffect } from "react";
import "./tracking.css";
import { useFullWindowHold } from "../app/useFullWindowHold";
import { Dialog } from "../components/Dialog";
import { useInactivityStore } from "../stores/useInactivityStore";
import { startIdleNotification } from "./idleNotification";
import { COUNTDOWN_S, idleWarningControls, startIdleWarning, useIdleWarningStore, warningText } from "./idleWarning";
import { WarningIcon } from "../components/icons";

export function IdleWarning() {
  const { visible, mode, remaining } = useIdleWarningStore();
  // re-render when the policy changes the threshold shown
  useInactivityStore((s) => s.policy.idleClockOutSeconds);
  useInactivityStore((s) => s.loaded);
  useEffect(() => startIdleWarning().stop, []);
  useEffect(() => startIdleNotification(), []);
  useFullWindowHold("idle-warning", visible);
  if (!visible) return null;
  const act = (fn: (c: NonNullable<ReturnType<typeof idleWarningControls>>) => void) => () => {
    const c = idleWarningControls();
    if (c) fn(c);
  };
  return (
    <Dialog title="Are you still there?" className="idle-warning">
      <div className="idle-warning-icon" aria-hidden="true">
        <WarningIcon size={36} />
      </div>
      <p>{warningText(mode)}</p>
      <div className="idle-warning-count">
        <span className="countdown-digits">{remaining}</span> seconds
      </div>
      <div className="countdown-bar">
        <div style={{ width: `${(remaining / COUNTDOWN_S) * 100}%` }} />
      </div>
      <p className="idle-warning-caption">I was away because...</p>
      <div className="dialog-actions">
        <button type="button" onClick={act((c) => c.onBreak())}>
          On Break
        </button>
        <button type="button" onClick={act((c) => c.awayBecause("[Call]"))}>
          On a Call
        </button>
        <button type="button" onClick={act((c) => c.awayBecause("[Meeting]"))}>
          In Meeting
        </button>
      </div>
      <button type="button" className="primary" data-autofocus onClick={act((c) => c.imHere())}>
        I'm Here
      </button>
    </Dialog>
  );
}
