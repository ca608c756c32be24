// The idle warning's native calls and the warm-up shared with the automatic clock-in.
import { now } from "../lib/clock";
import { confirmPresence as confirmPresenceCommand, getPresenceState, suppressAutoClockout, type PresenceState } from "../native/commands";
import { isUnsupportedError } from "../native/invoke";

export const WARMUP_MS = 2 * 60 * 1000;
const NATIVE_HOLD_MS = 6000;

let presenceUnsupported = false;
let warmupEndMs = 0;

// Keeps the native watchdog from clocking out for the next 6 seconds.
export function suppressNativeAutoClockout(): void {
  suppressAutoClockout(NATIVE_HOLD_MS).catch(() => {});
}

export function confirmPresence(): void {
  if (presenceUnsupported) return;
  confirmPresenceCommand().catch((err: unknown) => {
    if (isUnsupportedError(err)) presenceUnsupported = true;
  });
}

// What the native side holds of a page before this one: none when it cannot say.
export async function readPresenceState(): Promise<PresenceState | null> {
  try {
    const state = await getPresenceState();
    return state && typeof state === "object" ? state : null;
  } catch {
    return null;
  }
}

export function startWarmup(): void {
  warmupEndMs = now() + WARMUP_MS;
}

export function inWarmup(): boolean {
  return now() < warmupEndMs;
}

export function resetPresenceState(): void {
  presenceUnsupported = false;
  warmupEndMs = 0;
}
