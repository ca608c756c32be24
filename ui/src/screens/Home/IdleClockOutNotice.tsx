import { useState } from "react";
import { DismissIcon, IconButton } from "../../components/icons";
import { persistent } from "../../lib/storage";
import { useClockStore } from "../../stores/useClockStore";
import { useIdleStore } from "../../stores/useIdleStore";
import { idleClockOutThreshold } from "../../stores/useInactivityStore";
import { idleClockOutNotice } from "./homeLogic";

// What happened while the user was away: shown on home after an automatic clock-out until they
// are clocked in again or dismiss it.
export function IdleClockOutNotice() {
  const armed = useIdleStore((s) => s.idleClockOut);
  const clockedIn = useClockStore((s) => s.isClockedIn);
  const at = Number(persistent.get("idle_clock_out_at"));
  const [dismissedAt, setDismissedAt] = useState<number | null>(null);
  if (!armed || clockedIn || !Number.isFinite(at) || at <= 0 || dismissedAt === at) return null;
  return (
    <p className="note notice" role="status">
      <span>{idleClockOutNotice(idleClockOutThreshold(), at)}</span>
      <IconButton icon={DismissIcon} label="Dismiss" onClick={() => setDismissedAt(at)} />
    </p>
  );
}
