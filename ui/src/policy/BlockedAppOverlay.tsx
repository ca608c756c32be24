import { useEffect, useRef, useState } from "react";
import { useFullWindowHold } from "../app/useFullWindowHold";
import { useModal } from "../components/modal";
import { errorText } from "../native/invoke";
import { terminateProcess } from "../native/commands";
import { warningNotice, type WarningNotice } from "../native/notifications";
import { bringAppToFront } from "../native/sync";
import { useBlockedAppStore, type BlockedAppTarget } from "./useBlockedAppStore";
import { reportViolation } from "./violations";
import { Countdown } from "../components/Countdown";

const COUNTDOWN_SECONDS = 10;
// The count a screen reader hears, beside the alert itself.
const ANNOUNCED_STEPS = [10, 5];

// Ends the warning for `target`: terminate its process, report it, clear it. Once per target.
// Without a process nothing is terminated, and so nothing is reported blocked: the warning it
// was has been reported.
async function closeTarget(target: BlockedAppTarget): Promise<void> {
  if (target.pid) {
    try {
      await terminateProcess(target.pid);
    } catch (err) {
      console.warn("[block] terminate_process failed for pid", target.pid, errorText(err));
    }
    reportViolation(target.matchedValue, target.windowTitle, "blocked");
  }
  if (useBlockedAppStore.getState().target === target) useBlockedAppStore.getState().clear();
}

// Without the window's process (pid 0: the desktop does not say which program shows it) nothing is
// terminated, so the warning must not promise that the app will be closed.
function warningText(target: BlockedAppTarget): string {
  return target.pid ? "It will be closed automatically in:" : "Please close it yourself. This warning ends in:";
}

function Warning({ target }: { target: BlockedAppTarget }) {
  const [left, setLeft] = useState(COUNTDOWN_SECONDS);
  const acted = useRef(false);
  const gate = useRef<HTMLDivElement>(null);
  useFullWindowHold("blocked-app", true);
  // Focus stays on the warning, on its title rather than "Close now": someone typing in the
  // blocked app when the window comes forward must not end it with a key.
  useModal(gate, true);

  const act = () => {
    if (acted.current) return;
    acted.current = true;
    void closeTarget(target);
  };

  useEffect(() => {
    bringAppToFront();
    reportViolation(target.matchedValue, target.windowTitle, "warned");
    const id = setInterval(() => setLeft((n) => Math.max(0, n - 1)), 1000);
    return () => clearInterval(id);
  }, [target]);

  useEffect(() => {
    if (left === 0) act();
  });

  // Seen even when the window is not: a critical notification with the same countdown, gone
  // with the warning. "Open Pelmo HR" is the shell's: it raises the window.
  const notice = useRef<WarningNotice | null>(null);
  useEffect(() => {
    const n = warningNotice({ title: "App not allowed", actions: [{ id: "open", label: "Open Pelmo HR" }] });
    notice.current = n;
    return () => n.end();
  }, [target]);
  useEffect(() => {
    notice.current?.update(`${target.appName} is blocked by your company policy. ${warningText(target)} ${left} seconds`);
  }, [target, left]);

  return (
    <div ref={gate} className="gate blocked-app-overlay" role="alertdialog" aria-modal="true" aria-labelledby="blocked-app-title" aria-describedby="blocked-app-text blocked-app-count">
      <div className="gate-body">
        <h1 id="blocked-app-title" tabIndex={-1} data-autofocus>
          App not allowed
        </h1>
        <p id="blocked-app-text">
          <strong>{target.appName}</strong> is blocked by your company policy. {warningText(target)}
        </p>
        <Countdown id="blocked-app-count" remaining={left} total={COUNTDOWN_SECONDS} steps={ANNOUNCED_STEPS} large />
        <p className="muted">Please save your work and switch to an allowed app.</p>
        <button type="button" className="primary" onClick={act}>
          {target.pid ? "Close now" : "I'll close it"}
        </button>
      </div>
    </div>
  );
}

export function BlockedAppOverlay() {
  const target = useBlockedAppStore((s) => s.target);
  // A new target is a new warning, with its own countdown and its own single termination.
  return target ? <Warning key={`${target.pid}:${target.matchedValue}`} target={target} /> : null;
}
