import { fakeBridge, paths, settle } from "../test/fakeBridge";
import { useClockStore } from "../stores/useClockStore";
import { useIdleStore } from "../stores/useIdleStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { DEFAULT_INACTIVITY_POLICY, useInactivityStore } from "../stores/useInactivityStore";
import { startIdleWarning } from "./idleWarning";
import { claimAutomaticClockOut, releaseAutomaticClockOut } from "./automaticClockOut";
import { startSystemEvents } from "./systemEvents";
import { clockedIn, idle, logLines, scriptNative, serveAttendance, signedIn } from "./testkit";

const MIN = 60000;
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const clockOuts = () => fakeBridge().requests.filter((r) => r.path === "/attendance/me/clock-out");
const emit = (event: string, payload: unknown = null) => fakeBridge().emit(`system://${event}`, payload);
const logged = (text: string) => logLines().some((l) => l.includes(text));
// The computer sleeps: the wall clock jumps, the monotonic clock and the timers stand still.
const sleepFor = (ms: number) => vi.setSystemTime(Date.now() + ms);

let stop: (() => void) | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  scriptNative();
  signedIn();
  serveAttendance({ "POST /tasks/7/time-entries/stop": { body: { data: {} } } });
});

afterEach(() => stop?.());

// Clocked in `sessionAgoMs` ago as the interface saw it, with a fresh idle sample.
async function running(sessionAgoMs = 60 * MIN): Promise<void> {
  stop = startSystemEvents();
  await advance(0);
  clockedIn();
  await advance(sessionAgoMs);
  useIdleStore.getState().setIdle(idle.seconds);
}

describe("lock", () => {
  test("unlocked after 9 minutes: no clock-out, the pending one is cancelled", async () => {
    await running();
    emit("locked");
    await advance(9 * MIN);
    emit("unlocked");
    await advance(10 * MIN);
    expect(clockOuts()).toHaveLength(0);
    expect(logged("[SystemEvents] unlocked within grace — pending lock clock-out cancelled")).toBe(true);
  });

  test("10 minutes away: clock-out backdated to the last input before the lock", async () => {
    useTaskTimerStore.setState({ activeTaskId: "7", activeTimerStart: Date.now() });
    await running();
    idle.seconds = 40;
    const lockedAt = Date.now();
    emit("locked");
    await settle();
    expect(logged(`locked — clock-out in 10 min unless unlocked (anchor=${new Date(lockedAt - 40000).toISOString()})`)).toBe(true);
    await advance(10 * MIN);
    await settle(50);
    expect(clockOuts().map((r) => r.json)).toEqual([{ idleSeconds: 640, reason: "lock" }]);
    expect(useClockStore.getState().isClockedIn).toBe(false);
    expect(useClockStore.getState().workedFreezeMs).toBe(lockedAt - 40000);
    expect(localStorage.getItem("last_clock_out_source")).toBe("lock");
    expect(localStorage.getItem("auto_stopped_task_id")).toBe("7");
    expect(useIdleStore.getState().idleClockOut).toBe(true);
    expect(logged("[SystemEvents] lock clock-out succeeded — task=7 stopped, auto clock-in armed")).toBe(true);
  });

  test("a new session started during the grace is not clocked out", async () => {
    await running();
    emit("locked");
    await advance(3 * MIN);
    useClockStore.setState({ isClockedIn: false });
    clockedIn();
    await advance(8 * MIN);
    expect(clockOuts()).toHaveLength(0);
    expect(logged("lock exceeded grace, but a different session started meanwhile — no clock-out")).toBe(true);
  });

  test("a lock overtaken by an unlock while its idle read is pending does nothing", async () => {
    await running();
    let answer: (n: number) => void = () => {};
    fakeBridge().on("get_idle_time", () => new Promise((r) => (answer = r)));
    emit("locked");
    emit("unlocked");
    answer(5);
    await advance(20 * MIN);
    expect(clockOuts()).toHaveLength(0);
    expect(logged("locked — clock-out in 10 min")).toBe(false);
  });

  test("the backdate is raised to the moment the session was seen to start", async () => {
    await running(5 * MIN);
    idle.seconds = 3600;
    emit("locked");
    await advance(10 * MIN);
    await settle(50);
    expect(clockOuts().map((r) => (r.json as { idleSeconds: number }).idleSeconds)).toEqual([900]);
  });

  test("with the session on another device, no clock-out from this computer", async () => {
    await running();
    useClockStore.setState({ foreignSession: true });
    emit("locked");
    await advance(11 * MIN);
    expect(clockOuts()).toHaveLength(0);
    expect(logged("[SystemEvents] lock: session is active on another device — no clock-out from this computer")).toBe(true);
  });
});

describe("sleep and wake", () => {
  test("12 minutes asleep after a good sample: clock-out backdated to that activity", async () => {
    idle.seconds = 4;
    await running();
    emit("suspending");
    await settle();
    const asleepAt = Date.now();
    expect(logged("suspending — deferring to resume; pre-sleep activity captured (active 4s ago)")).toBe(true);
    sleepFor(12 * MIN);
    idle.seconds = 0;
    emit("resumed");
    await settle(50);
    expect(logged("[SystemEvents] resumed — away 724s (system idle at suspend)")).toBe(true);
    expect(clockOuts().map((r) => r.json)).toEqual([{ idleSeconds: 724, reason: "suspend" }]);
    expect(useClockStore.getState().workedFreezeMs).toBe(asleepAt - 4000);
    expect(localStorage.getItem("last_clock_out_source")).toBe("suspend");
  });

  test("a sample after the sleep confirms the record; the first late tick clocks out, the late wake event adds nothing", async () => {
    idle.seconds = 2;
    await running();
    emit("suspending");
    const asleepAt = Date.now();
    sleepFor(15 * MIN);
    idle.seconds = 0;
    useIdleStore.getState().setIdle(0);
    await advance(60000);
    emit("resumed");
    await settle(50);
    expect(logged("late tick (gap 900s) after a sleep — away 932s (idle sample at suspend) — clock out")).toBe(true);
    expect(clockOuts()).toHaveLength(1);
    expect(useClockStore.getState().workedFreezeMs).toBe(asleepAt - 2000);
  });

  test("a suspend that is not followed by a sleep leaves no record behind", async () => {
    await running();
    emit("suspending");
    for (let i = 0; i < 14; i++) {
      await advance(5000);
      useIdleStore.getState().setIdle(0);
    }
    idle.seconds = 30;
    emit("resumed");
    await settle(50);
    expect(logged("resumed — not away (30s, system idle after wake), session continues")).toBe(true);
  });

  test("8 minutes asleep: the session continues", async () => {
    await running();
    emit("suspending");
    await settle();
    sleepFor(8 * MIN);
    emit("resumed");
    await settle(50);
    expect(clockOuts()).toHaveLength(0);
    expect(logged("resumed — not away (480s, system idle at suspend), session continues")).toBe(true);
  });

  test("a wake with no record uses the system idle, and under 60 s left in the session means no clock-out", async () => {
    stop = startSystemEvents();
    clockedIn();
    await advance(30000);
    idle.seconds = 3000;
    emit("resumed");
    await settle(50);
    expect(logged("[SystemEvents] resumed — away 3000s (system idle after wake)")).toBe(true);
    expect(logged("[SystemEvents] suspend: only 30s to backdate within this session — no clock-out")).toBe(true);
    expect(clockOuts()).toHaveLength(0);
  });

  test("a sleep without any event is found by the late tick from the clocks", async () => {
    await running();
    await advance(25000);
    sleepFor(15 * MIN);
    idle.seconds = 15 * 60;
    await advance(5000);
    await settle(50);
    expect(logged("late tick (gap")).toBe(true);
    expect(clockOuts()).toHaveLength(1);
    expect((clockOuts()[0].json as { idleSeconds: number }).idleSeconds).toBeGreaterThanOrEqual(15 * 60);
  });

  test("the wake handler and a late tick after the same sleep clock out once", async () => {
    await running();
    emit("suspending");
    await advance(10000);
    sleepFor(20 * MIN);
    emit("resumed");
    await advance(30000);
    await settle(50);
    expect(clockOuts()).toHaveLength(1);
  });

  test("a tick 5 minutes late while the user was active is a throttled window, not a sleep", async () => {
    await running();
    await advance(25000);
    sleepFor(5 * MIN);
    await advance(5000);
    await settle(50);
    expect(clockOuts()).toHaveLength(0);
  });
});

describe("the late tick where the company turned idle clock-out off", () => {
  beforeEach(() => {
    useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, idleClockOutEnabled: false });
  });

  // How the 15 minutes pass: the interface's monotonic clock stands still through a sleep (the
  // clocks diverge) and runs on through a throttled timer.
  test.each([
    ["a late tick of a throttled timer ends nothing", "throttled", 0],
    ["a sleep found from the clocks alone ends the session all the same", "clocks", 1],
    ["a reported sleep still follows its own rule", "event", 1],
  ])("%s", async (_case, how, expected) => {
    await running();
    await advance(25000);
    if (how === "event") emit("suspending");
    if (how === "throttled") {
      const mono = performance.now.bind(performance);
      vi.spyOn(performance, "now").mockImplementation(() => mono() + 15 * MIN);
    }
    sleepFor(15 * MIN);
    idle.seconds = 15 * 60;
    await advance(5000);
    await settle(50);
    expect(clockOuts()).toHaveLength(expected);
  });
});

describe("after a reload of the page", () => {
  test("a lock that began before this page ends the session 10 minutes after it began, backdated before it", async () => {
    const t0 = Date.now();
    fakeBridge().on("get_presence_state", () => ({ locked: true, lockedAt: t0 - 4 * MIN, presenceConfirmedAt: null }));
    idle.seconds = 5 * 60;
    stop = startSystemEvents();
    await advance(0);
    // the open session adopted from the service: it began an hour ago
    useClockStore.setState({ isClockedIn: true, clockInTime: new Date(t0 - 60 * MIN).toISOString(), clockInMs: t0 - 60 * MIN });
    await advance(6 * MIN - 2000);
    expect(clockOuts()).toHaveLength(0);
    await advance(3000);
    await settle(50);
    expect(clockOuts()).toHaveLength(1);
    const { reason, idleSeconds } = clockOuts()[0].json as { reason: string; idleSeconds: number };
    expect(reason).toBe("lock");
    expect(Math.abs(idleSeconds - 11 * 60)).toBeLessThanOrEqual(3);
  });
});

test("a lock clock-out that met another automatic clock-out under way tries again once that one left the session open", async () => {
  await running();
  expect(claimAutomaticClockOut("[test]", "idle")).not.toBeNull();
  emit("locked");
  await advance(10 * MIN);
  await settle(50);
  expect(clockOuts()).toHaveLength(0);
  releaseAutomaticClockOut();
  await settle(50);
  expect(clockOuts().map((r) => (r.json as { reason: string }).reason)).toEqual(["lock"]);
  expect(logged("[SystemEvents] lock: the other clock-out left the session open — trying again")).toBe(true);
});

test("an idle warning that ends during a lock clock-out is logged and dropped: one clock-out, no notice", async () => {
  useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, idleClockOutSeconds: 540 });
  serveAttendance({
    "POST /attendance/me/clock-out": () => new Promise((done) => setTimeout(() => done({ body: { data: {} } }), 10000)),
    "GET /attendance/me/today": { body: { data: { clock_in: "2026-01-05T14:00:00Z", clock_out: "2026-01-05T15:00:00Z" } } },
  });
  const warning = startIdleWarning();
  await running(3 * MIN);
  emit("locked");
  await advance(540 * 1000);
  idle.seconds = 545;
  await advance(70 * 1000);
  await settle(50);
  warning.stop();
  expect(clockOuts().map((r) => (r.json as { reason: string }).reason)).toEqual(["lock"]);
  expect(logged("[IdleWarning] idle clock-out dropped — a lock clock-out is already under way")).toBe(true);
  expect(useClockStore.getState()).toMatchObject({ isClockedIn: false, serverClosedNotice: null });
});

test("a native clock-out without a time freezes the worked time at the event and arms the clock-in", async () => {
  useTaskTimerStore.setState({ activeTaskId: "7", activeTimerStart: Date.now() });
  await running();
  const at = Date.now();
  emit("native-clocked-out", { stoppedTaskId: "7" });
  expect(useClockStore.getState()).toMatchObject({ isClockedIn: false, clockInMs: null, workedFreezeMs: at, foreignSession: false });
  expect(useTaskTimerStore.getState().activeTaskId).toBeNull();
  expect(localStorage.getItem("auto_stopped_task_id")).toBe("7");
  expect(localStorage.getItem("last_clock_out_source")).toBe("idle");
  expect(useIdleStore.getState().idleClockOut).toBe(true);
  expect(logged("[SystemEvents] native watchdog clocked out @ - — auto clock-in armed")).toBe(true);
  await settle();
  expect(paths()).toContain("GET /attendance/me/today");
  emit("native-clocked-out", { clockedOutAt: "2026-01-05T10:00:00Z" });
  expect(useClockStore.getState().workedFreezeMs).toBe(Date.parse("2026-01-05T10:00:00Z"));
  expect(localStorage.getItem("auto_stopped_task_id")).toBeNull();
});
