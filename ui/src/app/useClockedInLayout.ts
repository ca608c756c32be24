import { useEffect, useState } from "react";
import { useClockStore } from "../stores/useClockStore";

export const LAYOUT_LINGER_MS = 1200;

// True while clocked in and for a moment after, so a clock-out does not yank the screen away.
export function useClockedInLayout(): boolean {
  const clockedIn = useClockStore((s) => s.isClockedIn);
  const [lingering, setLingering] = useState(clockedIn);
  useEffect(() => {
    if (clockedIn) {
      setLingering(true);
      return;
    }
    const t = setTimeout(() => setLingering(false), LAYOUT_LINGER_MS);
    return () => clearTimeout(t);
  }, [clockedIn]);
  return clockedIn || lingering;
}
