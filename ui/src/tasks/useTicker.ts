import { useEffect, useState } from "react";
import { every } from "../lib/clock";

// Re-renders every second while `active`.
export function useSecondTick(active: boolean): void {
  const [, tick] = useState(0);
  useEffect(() => (active ? every(1000, () => tick((n) => n + 1)) : undefined), [active]);
}
