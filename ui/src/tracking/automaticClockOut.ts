// One automatic clock-out at a time, whatever its cause (idle warning, lock, sleep, late tick):
// a second cause that arrives while one is under way would only meet a closed session and show
// a false "closed elsewhere" notice.
import { currentSession, type SessionId } from "../lib/session";
import { rendererLog } from "../native/log";

let running: { cause: string; session: SessionId } | null = null;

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
}

export function automaticClockOutRunning(): boolean {
  return running !== null;
}
