// The window's two sizes, where it sits, and the guard that keeps automatic switching from
// flapping.
import { now } from "../lib/clock";
import { rendererLog } from "../native/log";
import { windowMonitors, windowSetPosition, windowSetSize, type MonitorInfo } from "../native/plugins";
import { useWindowModeStore } from "../stores/useWindowModeStore";

export const FULL_SIZE = { width: 420, height: 700 };
export const MINI_SIZE = { width: 340, height: 64 };
const EDGE_MARGIN = 12;
const BOTTOM_RESERVE = 60;
const GUARD_WINDOW_MS = 10000;
const GUARD_MAX_SWITCHES = 4;
const GUARD_HOLD_MS = 60000;

// Bottom-right of the monitor, in logical pixels.
export function placementFor(monitor: MonitorInfo, size: { width: number; height: number }): { x: number; y: number } {
  const scale = monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  const left = monitor.x / scale;
  const top = monitor.y / scale;
  const width = monitor.width / scale;
  const height = monitor.height / scale;
  return {
    x: Math.round(left + width - size.width - EDGE_MARGIN),
    y: Math.round(top + height - size.height - BOTTOM_RESERVE - EDGE_MARGIN),
  };
}

export async function placeWindow(size: { width: number; height: number }): Promise<void> {
  try {
    const monitors = await windowMonitors();
    const first = monitors?.[0];
    if (!first) throw new Error("no monitor");
    const { x, y } = placementFor(first, size);
    await windowSetPosition(x, y);
  } catch (err) {
    console.error("[Position] error:", err);
  }
}

export interface SwitchGuard {
  allow(toMini: boolean): boolean;
}

export function createSwitchGuard(clock: () => number = now): SwitchGuard {
  let recent: number[] = [];
  let noMiniBefore = 0;
  return {
    allow(toMini) {
      const t = clock();
      if (toMini && t < noMiniBefore) return false;
      recent = [...recent.filter((at) => t - at < GUARD_WINDOW_MS), t];
      if (recent.length > GUARD_MAX_SWITCHES) {
        rendererLog("warn", `window-mode: ${recent.length} automatic window switches in 10s — holding the full window for 60s`);
        noMiniBefore = t + GUARD_HOLD_MS;
        recent = [];
        return !toMini;
      }
      return true;
    },
  };
}

async function resize(toMini: boolean): Promise<void> {
  const size = toMini ? MINI_SIZE : FULL_SIZE;
  try {
    await windowSetSize(size.width, size.height);
  } catch (err) {
    console.error("[WindowMode] resize failed:", err);
  }
  await placeWindow(size);
}

export function setWindowMini(toMini: boolean, byUser: boolean): void {
  useWindowModeStore.setState(toMini ? { mini: true } : { mini: false, ...(byUser ? { userExpanded: true } : {}) });
  void resize(toMini);
}

let guard = createSwitchGuard();

export function switchAutomatically(toMini: boolean): void {
  if (!guard.allow(toMini)) return;
  setWindowMini(toMini, false);
}

export function resetWindowModeGuard(): void {
  guard = createSwitchGuard();
}
