import { useEffect, useState } from "react";
import { every, now } from "../lib/clock";
import { formatTimeOfDay } from "../lib/format";
import { useClockStore } from "../stores/useClockStore";
import { punchApplies, readLastPunch, type LastPunch } from "./punch";

// On the clock card: a punch at a device in the last 10 minutes that the desktop can adopt.
export function BiometricSwipeHint({ onSwipe }: { onSwipe(): void }) {
  const clockedIn = useClockStore((s) => s.isClockedIn);
  const loading = useClockStore((s) => s.loading);
  const [punch, setPunch] = useState<LastPunch | null>(null);
  const [, setTick] = useState(0);

  useEffect(() => {
    let live = true;
    setPunch(null);
    void readLastPunch().then((p) => {
      if (!live) return;
      setPunch(p);
      // The device may already have opened or closed the session on the service.
      if (punchApplies(p, clockedIn, now())) void useClockStore.getState().fetchStatus();
    });
    return () => {
      live = false;
    };
  }, [clockedIn]);

  const shown = punchApplies(punch, clockedIn, now());
  useEffect(() => (shown ? every(5000, () => setTick((n) => n + 1)) : undefined), [shown]);
  if (!punchApplies(punch, clockedIn, now())) return null;

  const way = punch.deviceType.toUpperCase();
  return (
    <button type="button" className="row-button swipe-hint" title={`Use the biometric ${way} swipe as your active session`} disabled={loading} onClick={onSwipe}>
      <span className="row-sub">
        You already swiped <strong>{way}</strong> at <strong>{formatTimeOfDay(punch.atMs)}</strong> via <strong>{punch.deviceName}</strong>. Tap here to use it as your active session.
      </span>
    </button>
  );
}
