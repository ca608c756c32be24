import { useEffect, useState } from "react";
import { Dialog } from "../components/Dialog";
import { onSessionEnd } from "../lib/session";
import { NATIVE_EVENTS, onNativeEvent } from "../native/events";
import { windowInterceptClose } from "../native/plugins";
import { useClockStore } from "../stores/useClockStore";
import { clockOutAndClose, isClosing } from "./closeFlow";

const interceptClose = (enabled: boolean) => windowInterceptClose(enabled).catch((err: unknown) => console.warn("[Close] intercept failed:", err));

// While clocked in the shell cancels a close and tells us; the user decides here.
export function CloseDialog() {
  const clockedIn = useClockStore((s) => s.isClockedIn);
  const [open, setOpen] = useState(false);
  const [working, setWorking] = useState(false);

  useEffect(() => {
    interceptClose(clockedIn);
  }, [clockedIn]);

  // A session that ends takes this dialog with it: nobody would answer an intercepted close.
  useEffect(() => onSessionEnd("screens", () => interceptClose(false)), []);

  useEffect(
    () =>
      onNativeEvent(NATIVE_EVENTS.closeRequested, () => {
        if (!isClosing()) setOpen(true);
      }),
    [],
  );

  if (!open) return null;
  const cancel = () => {
    if (!working) setOpen(false);
  };
  return (
    <Dialog title="Clock out & close?" onEscape={cancel}>
      <p>Closing Pelmo HR will clock you out and stop any running task timer. You can clock back in when you reopen the app.</p>
      <div className="dialog-actions">
        <button type="button" onClick={cancel} disabled={working}>
          Cancel
        </button>
        <button
          type="button"
          className="primary danger"
          disabled={working}
          onClick={() => {
            setWorking(true);
            void clockOutAndClose();
          }}
        >
          {working ? "Clocking out…" : "Clock Out & Close"}
        </button>
      </div>
    </Dialog>
  );
}
