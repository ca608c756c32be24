// The idle warning as a critical desktop notification while the window does not have focus, so
// that nobody at the desk is clocked out without having seen "Are you still there?".
import { warningNotice, type WarningNotice } from "../native/notifications";
import { idleWarningControls, useIdleWarningStore, warningText } from "./idleWarning";

export const IM_HERE_ACTION = "im-here";
export const OPEN_ACTION = "open";

// An answer given in the notification may not count as input where the idle time is read: the
// native side holds its clock-out from the same answer as the dialog's (confirm_presence).
function onAction(action: string): void {
  // "Open Pelmo HR" needs nothing here: the shell raises the window for every action.
  if (action !== IM_HERE_ACTION) return;
  idleWarningControls()?.imHere();
}

export function startIdleNotification(): () => void {
  let notice: WarningNotice | null = null;
  const follow = ({ visible, mode, remaining }: ReturnType<typeof useIdleWarningStore.getState>) => {
    if (!visible) {
      notice?.end();
      notice = null;
      return;
    }
    notice ??= warningNotice({
      title: "Are you still there?",
      actions: [
        { id: IM_HERE_ACTION, label: "I'm Here" },
        { id: OPEN_ACTION, label: "Open Pelmo HR" },
      ],
      onAction,
    });
    notice.update(`${warningText(mode)} ${remaining} seconds`);
  };
  const unsubscribe = useIdleWarningStore.subscribe((s, prev) => {
    if (s.visible !== prev.visible || s.remaining !== prev.remaining || s.mode !== prev.mode) follow(s);
  });
  follow(useIdleWarningStore.getState());
  return () => {
    unsubscribe();
    notice?.end();
    notice = null;
  };
}
