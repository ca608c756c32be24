import { act, fireEvent, render, screen } from "@testing-library/react";
import { fakeBridge, paths, settle, type Route } from "../test/fakeBridge";
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";
import { useDesktopConfigStore, DEFAULT_DESKTOP_CONFIG } from "../stores/useDesktopConfigStore";
import { useIdleIntegrityStore } from "../stores/useIdleIntegrityStore";
import { useIdleStore } from "../stores/useIdleStore";
import { DEFAULT_INACTIVITY_POLICY, useInactivityStore } from "../stores/useInactivityStore";
import { usePendingTaskTitleStore } from "../stores/usePendingTaskTitleStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { IdleWarning } from "./IdleWarning";
import { startIdleWarning, useIdleWarningStore, type IdleWarningControls } from "./idleWarning";
import { NATIVE_EVENTS } from "../native/events";
import { clockedIn, idle, logLines, nativeArgs, scriptNative, serveAttendance, signedIn } from "./testkit";

const dialog = () => useIdleWarningStore.getState();
const clockOuts = () => fakeBridge().requests.filter((r) => r.path === "/attendance/me/clock-out");
const advance = (s: number) => vi.advanceTimersByTimeAsync(s * 1000);

let warning: IdleWarningControls | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  scriptNative();
  signedIn();
  serveAttendance({ "POST /tasks/7/time-entries/stop": { body: { data: {} } } });
});

afterEach(() => {
  warning?.stop();
  warning = null;
});

function start(): IdleWarningControls {
  clockedIn();
  warning = startIdleWarning();
  return warning;
}

// Clocked in, past the warm-up, with the warning showing.
async function warningShown(seconds = 700): Promise<IdleWarningControls> {
  const c = start();
  idle.seconds = seconds;
  await advance(120);
  expect(dialog().visible).toBe(true);
  return c;
}

describe("when the warning starts", () => {
  test("never in the first 2 minutes after the session is seen, whatever the idle time", async () => {
    start();
    idle.seconds = 5000;
    await advance(119);
    expect(dialog().visible).toBe(false);
    await advance(1);
    expect(dialog()).toMatchObject({ visible: true, mode: "idle", remaining: 60 });
    expect(logLines()).toContain("[renderer] [IdleWarning] warning started: mode=idle idle=5000s hook=healthy synthetic_reason=-");
    expect(nativeArgs("bring_to_front")).not.toHaveLength(0);
  });

  test("at the threshold of the policy in effect, and not at all with idle clock-out off", async () => {
    useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, idleClockOutSeconds: 900 });
    start();
    idle.seconds = 899;
    await advance(125);
    expect(dialog().visible).toBe(false);
    idle.seconds = 900;
    await advance(5);
    expect(dialog().visible).toBe(true);
    warning!.stop();
    useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, idleClockOutEnabled: false });
    useIdleWarningStore.setState({ visible: false });
    warning = startIdleWarning();
    idle.seconds = 5000;
    await advance(200);
    expect(dialog().visible).toBe(false);
  });

  test("a synthetic verdict starts it only while the configuration enables the detectors", async () => {
    start();
    idle.seconds = 2;
    useIdleIntegrityStore.getState().setSuspected("periodic-input", Date.now());
    await advance(125);
    expect(dialog().visible).toBe(false);
    useDesktopConfigStore.setState({ config: { ...DEFAULT_DESKTOP_CONFIG, idleIntegrity: { enabled: true } } });
    await advance(5);
    expect(dialog()).toMatchObject({ visible: true, mode: "synthetic" });
  });

  test("the threshold is pushed at mount (600 before any policy) and again when the policy changes it", async () => {
    start();
    await settle();
    useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, idleClockOutSeconds: 45 });
    useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, idleClockOutSeconds: 900 });
    useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, idleClockOutSeconds: 900 });
    expect(nativeArgs("set_idle_threshold")).toEqual([{ seconds: 600 }, { seconds: 600 }, { seconds: 900 }]);
  });
});

describe("the countdown", () => {
  test("renews the 6-second native hold every second and clocks out at 0, backdated by the idle time", async () => {
    useTaskTimerStore.setState({ activeTaskId: "7", activeTimerStart: Date.now() });
    await warningShown(700);
    const holdsBefore = nativeArgs("suppress_auto_clockout").length;
    await advance(30);
    expect(dialog().remaining).toBe(30);
    expect(nativeArgs("suppress_auto_clockout").length - holdsBefore).toBe(30);
    expect(nativeArgs("suppress_auto_clockout").every((a) => a?.ms === 6000)).toBe(true);
    idle.seconds = 760;
    const before = Date.now();
    await advance(30);
    await settle(50);
    expect(clockOuts()).toHaveLength(1);
    expect(clockOuts()[0].json).toEqual({ idleSeconds: 760, reason: "idle" });
    expect(useClockStore.getState()).toMatchObject({ isClockedIn: false, loading: false });
    expect(useClockStore.getState().workedFreezeMs).toBe(before + 30000 - 760000);
    expect(paths()).toContain("POST /tasks/7/time-entries/stop");
    expect(localStorage.getItem("auto_stopped_task_id")).toBe("7");
    expect(localStorage.getItem("last_clock_out_source")).toBe("idle");
    expect(useIdleStore.getState().idleClockOut).toBe(true);
    expect(dialog().visible).toBe(false);
    expect(logLines()).toContain("[renderer] [IdleWarning] auto clock-out succeeded — task=7 stopped, auto clock-in armed");
  });

  test("moving the mouse cancels it without confirming presence", async () => {
    await warningShown();
    await advance(10);
    idle.seconds = 3;
    await advance(1);
    expect(dialog()).toMatchObject({ visible: false, remaining: 60 });
    expect(logLines()).toContain("[renderer] [IdleWarning] countdown cancelled: user active (idle 3s)");
    expect(nativeArgs("confirm_presence")).toHaveLength(0);
    await advance(120);
    expect(clockOuts()).toHaveLength(0);
  });

  test("a failed idle read does not stop it", async () => {
    await warningShown();
    idle.fails = true;
    await advance(5);
    expect(dialog()).toMatchObject({ visible: true, remaining: 55 });
  });

  test("a session that ends during it only closes the dialog", async () => {
    await warningShown();
    await advance(20);
    useClockStore.setState({ isClockedIn: false });
    await advance(61);
    expect(dialog().visible).toBe(false);
    expect(clockOuts()).toHaveLength(0);
  });
});

describe("answers", () => {
  test("'I'm Here' confirms presence and holds warnings until the user is active or 10 minutes pass", async () => {
    const c = await warningShown();
    c.imHere();
    await settle();
    expect(nativeArgs("confirm_presence")).toHaveLength(1);
    expect(dialog().visible).toBe(false);
    await advance(9 * 60);
    expect(dialog().visible).toBe(false);
    await advance(65);
    expect(dialog().visible).toBe(true);
    c.imHere();
    idle.seconds = 2;
    await advance(5);
    idle.seconds = 800;
    await advance(5);
    expect(dialog().visible).toBe(true);
  });

  test("'On a Call' and 'In Meeting' leave a task title for the task list", async () => {
    for (const [answer, title] of [
      ["awayBecause:[Call]", "[Call]"],
      ["awayBecause:[Meeting]", "[Meeting]"],
    ] as const) {
      const c = await warningShown();
      c.awayBecause(answer.split(":")[1] as "[Call]" | "[Meeting]");
      expect(usePendingTaskTitleStore.getState().consume()).toBe(title);
      expect(usePendingTaskTitleStore.getState().pendingTitle).toBeNull();
      warning!.stop();
    }
  });

  test("'On Break' clocks out at once", async () => {
    const c = await warningShown();
    c.onBreak();
    await settle(50);
    expect(clockOuts()).toHaveLength(1);
    expect(useClockStore.getState().isClockedIn).toBe(false);
  });

  test("the synthetic dialog's dismissal snoozes the detectors for 5 minutes", async () => {
    useDesktopConfigStore.setState({ config: { ...DEFAULT_DESKTOP_CONFIG, idleIntegrity: { enabled: true } } });
    useIdleIntegrityStore.getState().setSuspected("frozen-screen", Date.now());
    const c = await warningShown(1);
    c.imHere();
    expect(useIdleIntegrityStore.getState()).toMatchObject({ syntheticSuspected: false, snoozeUntilMs: Date.now() + 300000 });
    expect(nativeArgs("confirm_presence")).toHaveLength(0);
  });
});

describe("across a reload of the page", () => {
  // The page dies: its timers and listeners go, what it stored stays, and the next page starts
  // with fresh stores, not clocked in until it adopts the open session.
  function pageDies(): void {
    const stored = Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)!).map((k) => [k, localStorage.getItem(k)!] as const);
    warning?.stop();
    warning = null;
    for (const [k, v] of stored) localStorage.setItem(k, v);
    useClockStore.setState({ isClockedIn: false });
    useIdleWarningStore.setState({ visible: false, remaining: 60 });
  }

  test("a countdown under way goes on in the next page where it was, and clocks out at 0", async () => {
    await warningShown(700);
    await advance(20);
    expect(dialog().remaining).toBe(40);
    pageDies();
    await advance(5);
    start();
    await settle();
    expect(dialog()).toMatchObject({ visible: true, mode: "idle", remaining: 35 });
    expect(logLines()).toContain("[renderer] [IdleWarning] countdown taken over from the page before: mode=idle remaining=35s");
    await advance(35);
    await settle(50);
    expect(clockOuts()).toHaveLength(1);
  });

  test.each([
    ["in the native notification while this page runs", "event"],
    ["in the native notification while no page was there", "native state"],
    ["in the dialog of the page before", "dialog"],
  ])("I'm Here %s holds this page's warnings for 10 minutes", async (_case, how) => {
    if (how === "dialog") {
      await warningShown(700);
      warning!.imHere();
      pageDies();
    }
    const at = Date.now();
    if (how === "native state") fakeBridge().on("get_presence_state", () => ({ locked: false, lockedAt: null, presenceConfirmedAt: at }));
    idle.seconds = 700;
    start();
    if (how === "event") fakeBridge().emit(NATIVE_EVENTS.presenceConfirmed, { at });
    await advance(9 * 60);
    expect(dialog().visible).toBe(false);
    await advance(65);
    expect(dialog().visible).toBe(true);
  });
});

describe("a session active on another device", () => {
  test("holds warnings and periods, logs once each way, and cancels a running countdown", async () => {
    useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, enabled: true });
    await warningShown(700);
    useClockStore.setState({ foreignSession: true });
    await advance(1);
    expect(dialog().visible).toBe(false);
    expect(logLines()).toContain("[renderer] [IdleWarning] countdown cancelled: session active on another device");
    useInactivityStore.setState({ open: null });
    await advance(15 * 60);
    expect(dialog().visible).toBe(false);
    expect(useInactivityStore.getState().open).toBeNull();
    const held = logLines().filter((l) => l.includes("idle warnings held"));
    expect(held).toHaveLength(1);
    useClockStore.setState({ foreignSession: false });
    await advance(5);
    expect(logLines()).toContain("[renderer] [IdleWarning] idle warnings resumed (was: session active on another device)");
    expect(dialog().visible).toBe(true);
  });

  test("native notices re-read the status; the foreign one marks the session refused here", async () => {
    start();
    fakeBridge().emit("system://session-foreign", {});
    fakeBridge().emit("system://server-closed", null);
    await settle();
    expect(nativeArgs("set_session_foreign")[0]).toEqual({ foreign: true });
    expect(paths().filter((p) => p === "GET /attendance/me/today")).toHaveLength(2);
  });
});

describe("inactivity periods from the poll", () => {
  test("open at the timeout, backdated by the idle time, and close when the user is back", async () => {
    useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, enabled: true, timeoutSeconds: 300 });
    start();
    idle.seconds = 310;
    const at = Date.now() + 120000;
    await advance(125);
    expect(useInactivityStore.getState().open?.startedAt).toBe(new Date(at - 310000).toISOString());
    idle.seconds = 40;
    await advance(5);
    expect(useInactivityStore.getState().open).not.toBeNull();
    idle.seconds = 20;
    await advance(5);
    expect(useInactivityStore.getState().open).toBeNull();
    expect(useInactivityStore.getState().queue).toHaveLength(1);
  });
});

describe("settling an automatic clock-out", () => {
  const notClockedIn = { status: 400, body: { message: "Not clocked in" } };
  const closedBy = (reason: string | null) => ({
    body: { data: { clock_in: "2026-01-05T14:00:00Z", clock_out: "2026-01-05T15:00:00Z", sessions: [{ clock_in: "2026-01-05T14:00:00Z", clock_out: "2026-01-05T15:00:00Z", close_reason: reason }] } },
  });
  test.each<{ name: string; routes: Record<string, Route>; armedBefore: boolean; armed: boolean; stoppedTask: boolean; line: string }>([
    {
      name: "the service keeps inactive time inside the session",
      routes: { "POST /attendance/me/clock-out": { body: { suppressed: "inactive_tracking" } } },
      armedBefore: false,
      armed: false,
      stoppedTask: false,
      line: "[IdleWarning] auto clock-out did not close the session (closed=false) — task left running, auto clock-in NOT armed",
    },
    {
      name: "the stale keep-alive sweep closed it",
      routes: { "POST /attendance/me/clock-out": notClockedIn, "GET /attendance/me/today": closedBy("stale_keepalive") },
      armedBefore: false,
      armed: true,
      stoppedTask: true,
      line: "[IdleWarning] session was already closed by the stale keep-alive sweep — treated as this app's close (task=7), auto clock-in armed",
    },
    {
      name: "another automatic close of this app came first",
      routes: { "POST /attendance/me/clock-out": notClockedIn, "GET /attendance/me/today": closedBy("idle") },
      armedBefore: true,
      armed: true,
      stoppedTask: true,
      line: "[IdleWarning] session was already closed by another automatic close of this app — keeping its auto clock-in arming",
    },
    {
      name: "someone closed it elsewhere",
      routes: { "POST /attendance/me/clock-out": notClockedIn, "GET /attendance/me/today": closedBy("admin") },
      armedBefore: false,
      armed: false,
      stoppedTask: true,
      line: "[IdleWarning] session was already closed elsewhere (close_reason=admin) — task=7 stopped, auto clock-in NOT armed",
    },
  ])("$name", async ({ routes, armedBefore, armed, stoppedTask, line }) => {
    serveAttendance({ "POST /tasks/7/time-entries/stop": { body: { data: {} } }, ...routes });
    useTaskTimerStore.setState({ activeTaskId: "7", activeTimerStart: Date.now() });
    localStorage.setItem("auto_stopped_task_id", "old");
    const c = await warningShown();
    if (armedBefore) useIdleStore.getState().setIdleClockOut(true);
    c.onBreak();
    await settle(80);
    expect(logLines()).toContain(`[renderer] ${line}`);
    expect(useIdleStore.getState().idleClockOut).toBe(armed);
    expect(paths().includes("POST /tasks/7/time-entries/stop")).toBe(stoppedTask);
    if (!stoppedTask) expect(useClockStore.getState()).toMatchObject({ isClockedIn: true, workedFreezeMs: null });
    if (!armed && stoppedTask) expect(localStorage.getItem("auto_stopped_task_id")).toBeNull();
  });

  test("a failed task stop is tried once more", async () => {
    let stops = 0;
    serveAttendance({
      "POST /tasks/7/time-entries/stop": () => {
        stops += 1;
        return { status: 500, body: {} };
      },
    });
    useTaskTimerStore.setState({ activeTaskId: "7", activeTimerStart: Date.now() });
    const c = await warningShown();
    c.onBreak();
    await settle(80);
    expect(stops).toBe(2);
    expect(useIdleStore.getState().idleClockOut).toBe(true);
  });
});

test("a clock-out answered after sign-out arms nothing for the next session", async () => {
  let answer: () => void = () => {};
  serveAttendance({
    "POST /attendance/me/clock-out": () => new Promise((done) => (answer = () => done({ body: { data: {} } }))),
  });
  const c = await warningShown();
  c.onBreak();
  await settle(20);
  useAuthStore.getState().sessionExpired();
  answer();
  await settle(80);
  expect(useIdleStore.getState().idleClockOut).toBe(false);
  expect(localStorage.getItem("last_clock_out_source")).toBe("");
  expect(localStorage.getItem("idle_clock_out_at")).toBeNull();
});

describe("the dialog", () => {
  test("names the threshold in effect and answers through its buttons", async () => {
    useInactivityStore.getState().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, idleClockOutSeconds: 900 });
    clockedIn();
    render(<IdleWarning />);
    idle.seconds = 1000;
    await act(() => advance(125));
    expect(screen.getByText(/No system activity detected for 15 minutes/)).toBeTruthy();
    expect(screen.getByText("I was away because...")).toBeTruthy();
    fireEvent.click(screen.getByText("In Meeting"));
    expect(usePendingTaskTitleStore.getState().pendingTitle).toBe("[Meeting]");
    expect(screen.queryByText("Are you still there?")).toBeNull();
  });

  test("is an alert dialog, read with its countdown, that a screen reader hears at 60, 30 and 10 seconds", async () => {
    clockedIn();
    render(<IdleWarning />);
    idle.seconds = 1000;
    await act(() => advance(125));
    const alert = screen.getByRole("alertdialog", { name: "Are you still there?" });
    const described = alert
      .getAttribute("aria-describedby")!
      .split(" ")
      .map((id) => document.getElementById(id)?.textContent);
    expect(described).toEqual([expect.stringMatching(/^No system activity detected .* clocked out in:$/), "60 seconds"]);
    // Focus starts on the title, so the first keys a user presses choose no answer.
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Are you still there?" }));
    const live = alert.querySelector('[aria-live="assertive"]')!;
    const heard: string[] = [live.textContent!];
    for (let s = 0; s < 60 && dialog().visible; s++) {
      await act(() => advance(1));
      if (dialog().visible && live.textContent !== heard[heard.length - 1]) heard.push(live.textContent!);
    }
    expect(heard).toEqual(["60 seconds", "30 seconds", "10 seconds"]);
  });
});
