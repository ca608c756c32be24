import { useEffect, useRef, useState } from "react";
import { isMac } from "../app/updates/updateLogic";
import { restartApp } from "../native/commands";
import { useClockStore } from "../stores/useClockStore";
import { useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { readDesktopGaps, screenshotGapText } from "./desktopGaps";
import { askForScreenRecording, checkScreenRecording, isLinux, openScreenRecordingSettings, permissionMatters, screenRecordingText } from "./screenRecording";

// Why the desktop gives no screenshots at all, where it can say (Linux).
const screenshotGap = async () => (isLinux() ? (await readDesktopGaps()).screenshots : null);

export function ScreenRecordingBanner() {
  const config = useDesktopConfigStore((s) => s.config);
  const clockedIn = useClockStore((s) => s.isClockedIn);
  const matters = permissionMatters(config);
  const [granted, setGranted] = useState(true);
  const [gap, setGap] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const asked = useRef(false);

  useEffect(() => {
    // Asked whether or not screenshots are on: the native side logs what the desktop keeps back.
    const gapNow = screenshotGap();
    if (!matters) return setGranted(true);
    let current = true;
    void Promise.all([checkScreenRecording(asked), gapNow]).then(([answer, why]) => {
      if (!current) return;
      setGranted(answer);
      setGap(answer ? null : why);
    });
    return () => {
      current = false;
    };
  }, [matters, config.screenshot.enabled, config.appUsage.enabled, clockedIn]);

  if (granted) return null;
  const grant = async () => {
    setChecking(true);
    const answer = await askForScreenRecording();
    const why = answer ? null : await screenshotGap();
    setChecking(false);
    setGranted(answer);
    setGap(why);
  };
  return (
    <section className="card banner warn column" aria-label="Screen Recording permission needed">
      <strong>Screen Recording permission needed</strong>
      <p className="small">{gap ? screenshotGapText(gap) : screenRecordingText()}</p>
      <div className="dialog-actions">
        <button type="button" className="primary small" disabled={checking} onClick={() => void grant()}>
          {checking ? "Checking…" : "Grant Permission"}
        </button>
        {isMac() && (
          <>
            <button type="button" className="small" onClick={() => void openScreenRecordingSettings()}>
              Open Settings
            </button>
            <button type="button" className="small" onClick={() => void restartApp().catch(() => {})}>
              Restart App
            </button>
          </>
        )}
      </div>
    </section>
  );
}
