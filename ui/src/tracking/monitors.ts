// Starts and stops the sampling loops with the clocked-in state and the configuration flags.
import { useClockStore } from "../stores/useClockStore";
import { useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { startActivitySampling, startAppUsage, startPeriodicInputDetector } from "./activity";
import { startScreenshotLoop } from "./screenshots";

export function startTrackingMonitors(): () => void {
  let detectors: (() => void)[] | null = null;
  let detectorsNoted: boolean | null = null;
  let usage: (() => void) | null = null;
  let shots: { interval: number; stop: () => void } | null = null;

  const update = () => {
    const clockedIn = useClockStore.getState().isClockedIn;
    const { config } = useDesktopConfigStore.getState();

    const integrity = clockedIn && config.idleIntegrity.enabled;
    if (integrity && !detectors) detectors = [startActivitySampling(), startPeriodicInputDetector()];
    if (!integrity && detectors) {
      detectors.forEach((stop) => stop());
      detectors = null;
    }
    if (detectorsNoted !== integrity) {
      detectorsNoted = integrity;
      console.log(integrity ? "[idle-integrity] detectors ACTIVE (frozen-screen + periodic-input)" : "[idle-integrity] detectors INACTIVE");
    }

    const appUsage = clockedIn && config.appUsage.enabled;
    if (appUsage && !usage) usage = startAppUsage();
    if (!appUsage && usage) {
      usage();
      usage = null;
    }

    const screenshots = clockedIn && config.screenshot.enabled;
    const interval = config.screenshot.intervalSeconds;
    if (shots && (!screenshots || shots.interval !== interval)) {
      shots.stop();
      shots = null;
    }
    if (screenshots && !shots) shots = { interval, stop: startScreenshotLoop(interval) };
  };

  update();
  const unsubscribeClock = useClockStore.subscribe((s, prev) => {
    if (s.isClockedIn !== prev.isClockedIn) update();
  });
  const unsubscribeConfig = useDesktopConfigStore.subscribe(update);
  return () => {
    unsubscribeClock();
    unsubscribeConfig();
    detectors?.forEach((stop) => stop());
    usage?.();
    shots?.stop();
    detectors = null;
    usage = null;
    shots = null;
  };
}
