// One automatic clock-out at a time, whatever its cause (idle warning, lock, sleep, late tick):
// a second cause that arrives while one is under way would only meet a closed session and show
// a false "closed elsewhere" notice.
import { currentSession, type SessionId } from "../lib/session";
import { rendererLog } from "../native/log";

let running: { cause: string; session: SessionId } | null = null;
let waiting: (() => void)[] = [];

// The session the clock-out belongs to, or null when another is already running (logged with
// the caller's tag).
export function claimAutomaticClockOut(tag: string, cause: string): SessionId | null {
  if (running) {
    rendererLog("info", `${tag} ${cause} clock-out dropped — a ${running.cause} clock-out is already under way`);
    return null;
  }
  running = { cause, session: currentSession() };
  return running.session;
}

export function releaseAutomaticClockOut(): void {
  running = null;
  const done = waiting;
  waiting = [];
  done.forEach((resolve) => resolve());
}

// Settles when the automatic clock-out under way has ended (at once when none is).
export function automaticClockOutEnded(): Promise<void> {
  if (!running) return Promise.resolve();
  return new Promise((resolve) => waiting.push(resolve));
}

export function automaticClockOutRunning(): boolean {
  return running !== null;
}
