import { useEffect } from "react";
import "./tracking.css";
import { useFullWindowHold } from "../app/useFullWindowHold";
import { Dialog } from "../components/Dialog";
import { useInactivityStore } from "../stores/useInactivityStore";
import { startIdleNotification } from "./idleNotification";
import { COUNTDOWN_S, idleWarningControls, startIdleWarning, useIdleWarningStore, warningText } from "./idleWarning";
import { WarningIcon } from "../components/icons";
import { Countdown } from "../components/Countdown";

// The count a screen reader hears: when the warning opens, at half time and near the end.
const ANNOUNCED_STEPS = [60, 30, 10];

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
    <Dialog title="Are you still there?" className="idle-warning" alert describedBy="idle-warning-text idle-warning-count">
      <div className="idle-warning-icon" aria-hidden="true">
        <WarningIcon size={36} />
      </div>
      <p id="idle-warning-text">{warningText(mode)}</p>
      <Countdown id="idle-warning-count" remaining={remaining} total={COUNTDOWN_S} steps={ANNOUNCED_STEPS} />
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
      <button type="button" className="primary" onClick={act((c) => c.imHere())}>
        I'm Here
      </button>
    </Dialog>
  );
}
