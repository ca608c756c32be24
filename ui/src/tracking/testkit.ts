// Shared scripting for the tracking tests: a clocked-in user, the idle reading the native side
// reports, and the service routes a clock-out and clock-in need.
import { setImmediate as realImmediate } from "node:timers";
import { setTokens } from "../api/tokens";
import { fakeBridge, jwtWithExp, serve, type Route } from "../test/fakeBridge";
import { useClockStore } from "../stores/useClockStore";

export const idle = { seconds: 0, fails: false };

export function scriptNative(): void {
  idle.seconds = 0;
  idle.fails = false;
  const read = () => {
    if (idle.fails) throw "idle read failed";
    return idle.seconds;
  };
  fakeBridge()
    .on("get_idle_state", () => ({ idleSeconds: read(), hookState: "healthy", genuineSeen: true }))
    .on("get_idle_time", read)
    .on("append_log", () => null);
}

export function signedIn(): void {
  setTokens(jwtWithExp(Math.floor(Date.now() / 1000) + 24 * 3600), "refresh-1");
  localStorage.setItem("tenant_id", "demo");
}

export function clockedIn(): void {
  useClockStore.setState({ isClockedIn: true, clockInTime: new Date().toISOString(), clockInMs: Date.now() });
}

export const attendanceRoutes = (extra: Record<string, Route> = {}): Record<string, Route> => ({
  "POST /attendance/me/clock-out": { body: { data: { total_hours: 2 } } },
  "POST /attendance/me/clock-in": { body: { data: { clock_in: new Date().toISOString() } } },
  "GET /attendance/me/today": { body: { data: null } },
  "GET /attendance/shift": { body: { data: null } },
  "GET /attendance/me/logs": { body: { data: { logs: [] } } },
  "GET /tasks/me/active-timer": { body: { data: null } },
  ...extra,
});

export const serveAttendance = (extra: Record<string, Route> = {}) => serve(attendanceRoutes(extra));

// The texts written through "append_log".
export const logLines = () =>
  fakeBridge()
    .native("append_log")
    .map((c) => String(c.args?.message));

export const nativeArgs = (name: string) =>
  fakeBridge()
    .native(name)
    .map((c) => c.args);

// Fake timers for tests of queued uploads: the outbox's IndexedDB keeps the real setImmediate,
// and `outboxSettled` gives it a few real turns while the fake clock stands still.
export const QUEUING_FAKES: ("setTimeout" | "clearTimeout" | "setInterval" | "clearInterval" | "Date")[] = ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"];

export async function outboxSettled(): Promise<void> {
  for (let i = 0; i < 100; i++) {
    await new Promise((r) => realImmediate(r));
    await vi.advanceTimersByTimeAsync(0);
  }
}
