// The blocking policy for the signed-in time: its monitors and the blocked-app overlay.
import { useEffect } from "react";
import { BlockedAppOverlay } from "./BlockedAppOverlay";
import { startBlockingMonitors } from "./blockingMonitors";
import { useBlockedAppStore } from "./useBlockedAppStore";

export function PolicyRoot() {
  useEffect(() => {
    const stop = startBlockingMonitors();
    return () => {
      stop();
      useBlockedAppStore.getState().clear();
    };
  }, []);
  return <BlockedAppOverlay />;
}
