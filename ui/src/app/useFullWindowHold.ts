import { useEffect } from "react";
import { useWindowModeStore } from "../stores/useWindowModeStore";

// Holds the full window under `tag` while `active`, asking for it once when it starts.
export function useFullWindowHold(tag: string, active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const modes = useWindowModeStore.getState();
    modes.holdFullWindow(tag);
    modes.requestFullWindow();
    return () => useWindowModeStore.getState().releaseFullWindow(tag);
  }, [tag, active]);
}
