import { useEffect, useRef, useState } from "react";
import { isMac } from "../app/updates/updateLogic";
import { restartApp } from "../native/commands";
import { useClockStore } from "../stores/useClockStore";
import { useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import {
  askForScreenRecording,
  checkScreenRecording,
  openScreenRecordingSettings,
  permissionMatters,
  screenRecordingText,
} from "./screenRecording";

export function ScreenRecordingBanner() {
  const config = useDesktopConfigStore((s) => s.config);
  const clockedIn = useClockStore((s) => s.isClockedIn);
  const matters = permissionMatters(config);
  const [granted, setGranted] = useState(true);
  const [checking, setChecking] = useState(false);
  const asked = useRef(false);

  useEffect(() => {
    if (!matters) return setGranted(true);
    let current = true;
    void checkScreenRecording(asked).then((answer) => current && setGranted(answer));
    return () => {
      current = false;
    };
  }, [matters, config.screenshot.enabled, config.appUsage.enabled, clockedIn]);

  if (granted) return null;
  const grant = async () => {
    setChecking(true);
    const answer = await askForScreenRecording();
    setChecking(false);
    setGranted(answer);
  };
  return (
    <section className="card banner warn column" aria-label="Screen Recording permission needed">
      <strong>Screen Recording permission needed</strong>
      <p className="small">{screenRecordingText()}</p>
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
