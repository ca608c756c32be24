// Where the desktop itself keeps the window in front or the screen from the app, the employee is
// told why; a shell that cannot say counts as nothing missing.
import { useEffect, useState } from "react";
import { desktopGaps, type DesktopGaps } from "../native/plugins";

const NONE: DesktopGaps = { activeWindow: null, screenshots: null };
const text = (v: unknown) => (typeof v === "string" && v ? v : null);

export async function readDesktopGaps(): Promise<DesktopGaps> {
  try {
    const gaps = await desktopGaps();
    return { activeWindow: text(gaps?.activeWindow), screenshots: text(gaps?.screenshots) };
  } catch {
    return NONE;
  }
}

export const screenshotGapText = (why: string) => `Screenshots cannot be taken on this desktop: ${why}.`;
export const windowGapText = (why: string) => `The window in front is not recorded on this desktop: ${why}.`;

// The gaps, asked again every `everyMs`: an extension turned back on closes its gap.
export function useDesktopGaps(everyMs: number): DesktopGaps {
  const [gaps, setGaps] = useState(NONE);
  useEffect(() => {
    let gone = false;
    const load = () => void readDesktopGaps().then((g) => !gone && setGaps(g));
    load();
    const timer = setInterval(load, everyMs);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [everyMs]);
  return gaps;
}
