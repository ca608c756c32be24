import { fakeBridge, paths } from "../test/fakeBridge";
import { markIdleClockOut } from "../stores/idleClockOut";
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";
import { useIdleStore } from "../stores/useIdleStore";
import { DEFAULT_INACTIVITY_POLICY, useInactivityStore } from "../stores/useInactivityStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { startAutoClockIn } from "./autoClockIn";
import { startIdleWarning, useIdleWarningStore } from "./idleWarning";
import { clockedIn, idle, logLines, scriptNative, serveAttendance, signedIn } from "./testkit";

const advance = (s: number) => vi.advanceTimersByTimeAsync(s * 1000);
const clockIns = () => paths().filter((p) => p === "POST /attendance/me/clock-in");
const openToday = () => ({
  body: { data: { clock_in: new Date().toISOString(), clock_out: null, session_clock_in: new Date().toISOString() } },
});

let stops: (() => void)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  scriptNative();
  signedIn();
  serveAttendance({
    "GET /attendance/me/today": openToday,
    "POST /tasks/7/time-entries/start": { body: { data: {} } },
    "POST /tasks/7/time-entries/stop": { body: { data: {} } },
  });
});

afterEach(() => {
  stops.forEach((s) => s());
  stops = [];
});

function armed(source: "idle" | "lock" | "suspend", agoMs: number, task: string | null): void {
  if (task) localStorage.setItem("auto_stopped_task_id", task);
  markIdleClockOut(source, Date.now() - agoMs);
  stops.push(startAutoClockIn());
}

describe("automatic clock-in", () => {
  test("three active readings in a row clock in and resume the stopped task", async () => {
    useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, enabled: true });
    useInactivityStore.setState({ open: { startedAt: new Date(Date.now() - 900000).toISOString(), endedAt: null } });
    idle.seconds = 3;
    armed("idle", 15 * 60000, "7");
    await advance(5);
    idle.seconds = 6;
    await advance(5);
    expect(clockIns()).toHaveLength(0);
    expect(useInactivityStore.getState().open).toBeNull();
    idle.seconds = 1;
    await advance(10);
    expect(clockIns()).toHaveLength(0);
    await advance(5);
    expect(clockIns()).toHaveLength(1);
    expect(paths()).toContain("POST /tasks/7/time-entries/start");
    expect(useTaskTimerStore.getState().activeTaskId).toBe("7");
    expect(useClockStore.getState().isClockedIn).toBe(true);
    expect(useIdleStore.getState().idleClockOut).toBe(false);
    expect(localStorage.getItem("last_clock_out_source")).toBe("");
    expect(logLines()).toContain("[renderer] [AutoClockIn] sustained activity after an automatic clock-out (source=idle) — clocking in");
    await advance(60);
    expect(clockIns()).toHaveLength(1);
  });

  test("a clock-in answered after sign-out resumes no task in the next session", async () => {
    let answer: () => void = () => {};
    serveAttendance({
      "POST /attendance/me/clock-in": () => new Promise((done) => (answer = () => done({ body: { data: { clock_in: new Date().toISOString() } } }))),
      "POST /tasks/7/time-entries/start": { body: { data: {} } },
    });
    idle.seconds = 1;
    armed("idle", 15 * 60000, "7");
    await advance(10);
    expect(clockIns()).toHaveLength(1);
    useAuthStore.getState().sessionExpired();
    signedIn();
    answer();
    await advance(1);
    expect(paths()).not.toContain("POST /tasks/7/time-entries/start");
    expect(useClockStore.getState().isClockedIn).toBe(false);
  });

  test("a manual clock-out is never followed by one", async () => {
    markIdleClockOut("idle", Date.now());
    localStorage.setItem("last_clock_out_source", "manual");
    stops.push(startAutoClockIn());
    await advance(60);
    expect(clockIns()).toHaveLength(0);
    expect(useIdleStore.getState().idleClockOut).toBe(false);
    expect(fakeBridge().native("get_idle_time")).toHaveLength(0);
  });

  test("a break over 4 hours needs a manual clock-in", async () => {
    armed("lock", 4 * 3600000 + 60000, "7");
    await advance(15);
    expect(clockIns()).toHaveLength(0);
    expect(logLines()).toContain("[renderer] [AutoClockIn] break of 241 min exceeds the auto-resume window — manual clock-in required");
    expect(localStorage.getItem("auto_stopped_task_id")).toBeNull();
    expect(localStorage.getItem("idle_clock_out_at")).toBeNull();
    expect(localStorage.getItem("last_clock_out_source")).toBe("");
    expect(useIdleStore.getState().idleClockOut).toBe(false);
  });

  test("a failed clock-in is logged and not tried again", async () => {
    serveAttendance({ "POST /attendance/me/clock-in": { status: 403, body: { message: "Clock-in from desktop disabled" } } });
    armed("suspend", 60000, null);
    await advance(60);
    expect(clockIns()).toHaveLength(1);
    expect(logLines()).toContain("[renderer] [AutoClockIn] clock-in failed: Clock-in from desktop disabled");
  });

  test("is disarmed when the session opens some other way", async () => {
    armed("idle", 60000, null);
    idle.seconds = 100;
    await advance(5);
    clockedIn();
    expect(useIdleStore.getState().idleClockOut).toBe(false);
    useClockStore.setState({ isClockedIn: false });
    idle.seconds = 0;
    await advance(60);
    expect(clockIns()).toHaveLength(0);
  });
});

test("a working day: away past the threshold, clocked out, back, clocked in with the task running again", async () => {
  useTaskTimerStore.setState({ activeTaskId: "7", activeTimerStart: Date.now() });
  clockedIn();
  const warning = startIdleWarning();
  stops.push(() => warning.stop(), startAutoClockIn());
  idle.seconds = 0;
  await advance(10 * 60);
  expect(useIdleWarningStore.getState().visible).toBe(false);
  idle.seconds = 600;
  await advance(5);
  expect(useIdleWarningStore.getState().visible).toBe(true);
  idle.seconds = 665;
  serveAttendance({
    "GET /attendance/me/today": { body: { data: null } },
    "POST /tasks/7/time-entries/start": { body: { data: {} } },
    "POST /tasks/7/time-entries/stop": { body: { data: {} } },
  });
  await advance(61);
  expect(useClockStore.getState().isClockedIn).toBe(false);
  expect(useTaskTimerStore.getState().activeTaskId).toBeNull();
  expect(useIdleStore.getState().idleClockOut).toBe(true);
  await advance(20 * 60);
  expect(clockIns()).toHaveLength(0);
  serveAttendance({
    "GET /attendance/me/today": openToday,
    "POST /tasks/7/time-entries/start": { body: { data: {} } },
  });
  idle.seconds = 1;
  await advance(15);
  expect(clockIns()).toHaveLength(1);
  expect(useClockStore.getState().isClockedIn).toBe(true);
  expect(useTaskTimerStore.getState().activeTaskId).toBe("7");
  // the warm-up starts again after the automatic clock-in
  idle.seconds = 900;
  await advance(115);
  expect(useIdleWarningStore.getState().visible).toBe(false);
});

test("an armed automatic clock-in outlives the page, and a disarmed one stays disarmed", async () => {
  markIdleClockOut("lock", Date.now());
  vi.resetModules();
  const nextPage = await import("../stores/useIdleStore");
  expect(nextPage.useIdleStore.getState().idleClockOut).toBe(true);
  nextPage.useIdleStore.getState().setIdleClockOut(false);
  vi.resetModules();
  expect((await import("../stores/useIdleStore")).useIdleStore.getState().idleClockOut).toBe(false);
});
