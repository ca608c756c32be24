import { useEffect } from "react";
import { now } from "../lib/clock";
import { rendererLog } from "../native/log";

let reported = false;

// Logs, once per start of the page, when the first screen with its content (the sign-in form or
// the home) is on screen: two animation frames after it is in the page, the second running once
// the frame that drew it has gone out. The line carries the time since the epoch, so a start can
// be timed from outside as any WebKit page's.
export function useFirstFrameReport(screen: string): void {
  useEffect(() => {
    if (reported) return;
    reported = true;
    requestAnimationFrame(() => requestAnimationFrame(() => rendererLog("info", `first frame drawn: ${screen} at ${now()}`)));
  }, [screen]);
}
