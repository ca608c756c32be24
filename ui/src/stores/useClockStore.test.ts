import { endSession } from "../lib/session";
import { fakeBridge, jwtWithExp, paths, serve, settle, type Route } from "../test/fakeBridge";
import { setTokens } from "../api/tokens";
import { beginClockAction, endClockAction } from "./clockAction";
import { startClockTicker, trayText } from "./clockTicker";
import { takeAlreadyClosedReason, useClockStore } from "./useClockStore";
import { useAuthStore } from "./useAuthStore";
import { useIdleStore } from "./useIdleStore";
import { useInactivityStore, DEFAULT_INACTIVITY_POLICY } from "./useInactivityStore";
import { useUpdateRequiredStore } from "./useUpdateRequiredStore";

const clock = () => useClockStore.getState();
const nativeArgs = (name: string) =>
  fakeBridge()
    .native(name)
    .map((c) => c.args);
const openToday = (extra: Record<string, unknown> = {}) => ({
  body: { data: { clock_in: "2026-01-05T14:00:00Z", clock_out: null, session_clock_in: "2026-01-05T14:00:00Z", total_hours: 1.5, ...extra } },
});
const closedToday = (extra: Record<string, unknown> = {}) => ({
  body: { data: { clock_in: "2026-01-05T14:00:00Z", clock_out: "2026-01-05T19:15:00Z", total_hours: 5.25, ...extra } },
});
const noAnswer: Route = () => {
  throw "connection reset";
};

beforeEach(() => {
  setTokens(jwtWithExp(Math.floor(Date.now() / 1000) + 3600), "r1");
});

function clockedIn(extra: Partial<ReturnType<typeof clock>> = {}) {
  useClockStore.setState({ isClockedIn: true, clockInTime: "2026-01-05T14:00:00Z", clockInMs: Date.now() - 60000, ...extra });
}

describe("clock-in", () => {
  test("success opens the session and tells the native side", async () => {
    localStorage.setItem("auto_stopped_task_id", "3");
    serve({
      "POST /attendance/me/clock-in": { body: { data: { clock_in: "2026-01-05T14:00:00Z", is_late: true, late_by_minutes: 4 } } },
      "GET /attendance/me/today": openToday(),
      "GET /attendance/shift": { body: { data: null } },
      "GET /attendance/me/logs": { body: { data: { logs: [] } } },
    });
    await clock().clockIn();
    expect(clock()).toMatchObject({ isClockedIn: true, loading: false, error: null, lateMinutes: 4, clockInTime: "2026-01-05T14:00:00Z" });
    expect(fakeBridge().requests[0].body).toBeUndefined();
    expect(nativeArgs("set_clock_status")[0]).toEqual({ clocked: true });
    expect(nativeArgs("set_session_foreign")[0]).toEqual({ foreign: false });
    expect(nativeArgs("set_auth_context")).not.toHaveLength(0);
    expect(localStorage.getItem("auto_stopped_task_id")).toBeNull();
    expect(Number(localStorage.getItem("last_active_at_ms"))).toBeGreaterThan(0);
    await settle(50);
    expect(paths()).toEqual(expect.arrayContaining(["GET /attendance/me/today", "GET /attendance/shift"]));
  });

  test("'Already clocked in' is adopted without an error and re-reads the status", async () => {
    serve({
      "POST /attendance/me/clock-in": { status: 400, body: { message: "Already clocked in" } },
      "GET /attendance/me/today": openToday(),
    });
    await clock().clockIn();
    expect(clock()).toMatchObject({ isClockedIn: true, loading: false, error: null });
    expect(nativeArgs("set_clock_status")[0]).toEqual({ clocked: true });
    await settle(50);
    expect(paths()).toContain("GET /attendance/me/today");
    expect(clock().clockInTime).toBe("2026-01-05T14:00:00Z");
  });

  test("a time-out while the service did open the session ends clocked in without an error", async () => {
    vi.useFakeTimers();
    serve({ "POST /attendance/me/clock-in": () => new Promise(() => {}), "GET /attendance/me/today": openToday() });
    const p = clock().clockIn();
    await vi.advanceTimersByTimeAsync(15000);
    await p;
    expect(clock()).toMatchObject({ isClockedIn: true, loading: false, error: null, serverClosedNotice: null });
  });

  test("an unanswered request with no session open fails with the connection message", async () => {
    serve({ "POST /attendance/me/clock-in": noAnswer, "GET /attendance/me/today": closedToday() });
    await expect(clock().clockIn()).rejects.toBeTruthy();
    expect(clock()).toMatchObject({
      isClockedIn: false,
      loading: false,
      error: "Couldn't reach the server. Check your connection and try again.",
    });
  });

  test.each(["code", "error_code"])("an update requirement in %s is recorded instead of an error", async (field) => {
    serve({
      "POST /attendance/me/clock-in": {
        status: 426,
        body: { [field]: "DESKTOP_UPDATE_REQUIRED", message: "Update Pelmo", details: { currentVersion: "1.0.20", minVersion: "1.1.0" } },
      },
    });
    await expect(clock().clockIn()).rejects.toBeTruthy();
    expect(clock()).toMatchObject({ loading: false, error: null, isClockedIn: false });
    expect(useUpdateRequiredStore.getState().required).toEqual({ minVersion: "1.1.0", currentVersion: "1.0.20", message: "Update Pelmo" });
  });

  test("the position is sent when the webview gives one", async () => {
    const geo = {
      getCurrentPosition: (ok: PositionCallback) => ok({ coords: { latitude: 1.5, longitude: 2.5 } } as GeolocationPosition),
    };
    Object.defineProperty(navigator, "geolocation", { value: geo, configurable: true });
    try {
      serve({ "POST /attendance/me/clock-in": { body: { data: {} } }, "GET /attendance/me/today": openToday() });
      await clock().clockIn();
      expect(fakeBridge().requests[0].json).toEqual({ lat: 1.5, lng: 2.5 });
    } finally {
      Object.defineProperty(navigator, "geolocation", { value: undefined, configurable: true });
    }
  });
});

describe("clock-out", () => {
  test("success closes the session and records the source", async () => {
    clockedIn();
    localStorage.setItem("auto_stopped_task_id", "3");
    serve({ "POST /attendance/me/clock-out": { body: { data: { total_hours: 6.5 } } } });
    expect(await clock().clockOut()).toBe(true);
    expect(clock()).toMatchObject({ isClockedIn: false, todayHours: 6.5, loading: false, foreignSession: false });
    expect(fakeBridge().requests[0].body).toBeUndefined();
    expect(localStorage.getItem("last_clock_out_source")).toBe("manual");
    expect(localStorage.getItem("auto_stopped_task_id")).toBeNull();
    expect(nativeArgs("set_clock_status")).toEqual([{ clocked: false }]);
  });

  test("a manual clock-out ends an open inactivity period now and tells the service", async () => {
    clockedIn();
    const open = { startedAt: new Date(Date.now() - 900000).toISOString(), endedAt: null };
    useInactivityStore.setState({ policy: { ...DEFAULT_INACTIVITY_POLICY, enabled: true }, loaded: true, open });
    serve({
      "POST /attendance/me/clock-out": { body: { data: {} } },
      "POST /desktop-inactivity/me/periods": { body: { data: { trackingEnabled: true } } },
    });
    await clock().clockOut();
    const sent = fakeBridge()
      .requests.filter((r) => r.path === "/desktop-inactivity/me/periods")
      .map((r) => r.json);
    expect(sent).toEqual([{ periods: [{ startedAt: open.startedAt, endedAt: expect.any(String) }] }]);
    expect(useInactivityStore.getState()).toMatchObject({ open: null, queue: [] });
  });

  test("an automatic clock-out sends its details and keeps the stopped task", async () => {
    clockedIn();
    localStorage.setItem("auto_stopped_task_id", "3");
    serve({ "POST /attendance/me/clock-out": { body: { data: {} } } });
    await clock().clockOut({ source: "idle", reason: "idle", idleSeconds: 640, clockedOutAt: "2026-01-05T15:00:00.000Z" });
    expect(fakeBridge().requests[0].json).toEqual({ idleSeconds: 640, clockedOutAt: "2026-01-05T15:00:00.000Z", reason: "idle" });
    expect(localStorage.getItem("last_clock_out_source")).toBe("idle");
    expect(localStorage.getItem("auto_stopped_task_id")).toBe("3");
  });

  test("the inactivity policy's refusal keeps the session open and is no error", async () => {
    clockedIn();
    serve({ "POST /attendance/me/clock-out": { body: { suppressed: "inactive_tracking" } } });
    expect(await clock().clockOut({ source: "idle", idleSeconds: 700 })).toBe(false);
    expect(clock()).toMatchObject({ isClockedIn: true, loading: false, error: null });
  });

  test("409 for another device leaves the session open and foreign, and the caller sees it", async () => {
    clockedIn();
    serve({
      "POST /attendance/me/clock-out": { status: 409, body: { error_code: "SESSION_OWNED_BY_OTHER_DEVICE", message: "Other device" } },
      "GET /attendance/me/today": openToday({ session_unowned: true }),
    });
    await expect(clock().clockOut()).rejects.toBeTruthy();
    expect(clock()).toMatchObject({ isClockedIn: true, foreignSession: true, loading: false, error: null });
    expect(nativeArgs("set_session_foreign")).toContainEqual({ foreign: true });
    expect(nativeArgs("set_session_foreign").at(-1)).toEqual({ foreign: true });
  });

  test.each([
    ["the same session unowned stays foreign", openToday({ session_unowned: true }), true],
    ["another session unowned is not foreign", openToday({ session_unowned: true, session_clock_in: "2026-01-05T16:00:00Z" }), false],
    ["the same session no longer unowned", openToday(), false],
  ])("after a refusal here, %s", async (_, today, foreign) => {
    clockedIn();
    clock().markSessionRefusedHere();
    serve({ "GET /attendance/me/today": today });
    await clock().fetchStatus();
    expect(clock().foreignSession).toBe(foreign);
  });

  test("'Not clocked in' after a stale keep-alive close explains it once", async () => {
    clockedIn();
    serve({
      "POST /attendance/me/clock-out": { status: 400, body: { message: "Not clocked in" } },
      "GET /attendance/me/today": closedToday({
        sessions: [{ clock_in: "2026-01-05T14:00:00Z", clock_out: "2026-01-05T19:15:00Z", close_reason: "stale_keepalive" }],
      }),
      "GET /attendance/shift": { body: { data: null } },
    });
    expect(await clock().clockOut()).toBe(false);
    expect(clock()).toMatchObject({
      isClockedIn: false,
      loading: false,
      error: null,
      todayHours: 5.25,
      serverClosedNotice: "You were clocked out at 02:15 PM — the app stopped reporting",
    });
    expect(nativeArgs("set_clock_status")).toEqual([{ clocked: false }]);
    expect(takeAlreadyClosedReason()).toBe("stale_keepalive");
    expect(takeAlreadyClosedReason()).toBeNull();
  });

  test("'Not clocked in' with a new session open adopts it", async () => {
    clockedIn({ clockInTime: "2026-01-05T13:00:00Z" });
    serve({
      "POST /attendance/me/clock-out": { status: 400, body: { message: "Not clocked in" } },
      "GET /attendance/me/today": openToday({ session_clock_in: "2026-01-05T16:00:00Z" }),
    });
    expect(await clock().clockOut()).toBe(false);
    expect(clock()).toMatchObject({ isClockedIn: true, clockInTime: "2026-01-05T16:00:00Z", serverClosedNotice: null });
    expect(takeAlreadyClosedReason()).toBeNull();
  });

  test("'Not clocked in' whose status read fails gives the general notice", async () => {
    clockedIn();
    serve({ "POST /attendance/me/clock-out": { status: 400, body: { message: "Not clocked in" } }, "GET /attendance/me/today": noAnswer });
    expect(await clock().clockOut()).toBe(false);
    expect(clock().serverClosedNotice).toBe("You were clocked out — your session is no longer open on the server");
  });

  test("'Not clocked in' whose status read answers after the session ended writes no notice into the next one", async () => {
    clockedIn();
    let answer: (() => void) | null = null;
    serve({
      "POST /attendance/me/clock-out": { status: 400, body: { message: "Not clocked in" } },
      "GET /attendance/me/today": () => new Promise((done) => (answer = () => done(closedToday({ sessions: [{ clock_in: "2026-01-05T14:00:00Z", clock_out: "2026-01-05T19:15:00Z", close_reason: "lock" }] })))),
    });
    const out = clock().clockOut();
    await vi.waitFor(() => expect(answer).not.toBeNull());
    endSession("sign-out");
    clock().resetAttendance();
    answer!();
    expect(await out).toBe(false);
    expect(clock().serverClosedNotice).toBeNull();
    expect(takeAlreadyClosedReason()).toBeNull();
  });

  test("an unanswered request is judged by the status read", async () => {
    clockedIn();
    serve({ "POST /attendance/me/clock-out": noAnswer, "GET /attendance/me/today": closedToday() });
    expect(await clock().clockOut()).toBe(true);
    expect(clock()).toMatchObject({ isClockedIn: false, loading: false, error: null, serverClosedNotice: null });

    clockedIn();
    serve({ "POST /attendance/me/clock-out": noAnswer, "GET /attendance/me/today": openToday() });
    await expect(clock().clockOut()).rejects.toBeTruthy();
    expect(clock()).toMatchObject({ isClockedIn: true, error: "Couldn't reach the server. Check your connection and try again." });
  });
});

describe("status read", () => {
  test("a read that straddled a clock action changes nothing", async () => {
    let answer!: (a: { body: unknown }) => void;
    serve({ "GET /attendance/me/today": () => new Promise((r) => (answer = r)) });
    const read = clock().fetchStatus();
    await settle();
    beginClockAction();
    useClockStore.setState({ isClockedIn: true, clockInTime: "mine" });
    endClockAction();
    answer(closedToday());
    expect(await read).toBeNull();
    expect(clock()).toMatchObject({ isClockedIn: true, clockInTime: "mine" });
    expect(fakeBridge().native("set_clock_status")).toHaveLength(0);
  });

  test("an open session is adopted and pushed; the keep-alive stays with the native loop", async () => {
    serve({ "GET /attendance/me/today": openToday({ is_late: false }) });
    expect(await clock().fetchStatus()).toBe("open");
    expect(clock()).toMatchObject({ isClockedIn: true, clockInMs: Date.UTC(2026, 0, 5, 14), todayHours: 1.5, lateMinutes: 0 });
    expect(nativeArgs("set_clock_status")).toEqual([{ clocked: true }]);
    expect(nativeArgs("set_session_foreign")).toEqual([{ foreign: false }]);
    expect(nativeArgs("set_auth_context")).toHaveLength(1);
    await settle();
    expect(paths()).not.toContain("POST /attendance/me/keep-alive");
  });

  test.each([
    ["a stale keep-alive close", closedToday({ sessions: [{ clock_out: "2026-01-05T19:15:00Z", close_reason: "stale_keepalive" }] }), "You were clocked out at 02:15 PM — the app stopped reporting"],
    ["an abandoned session", closedToday({ session_abandoned: true }), "Your last session was never clocked out — ask HR to regularize it"],
    ["a clock-in without clock-out", { body: { data: { clock_in: "2026-01-05T14:00:00Z", session_clock_in: "" } } }, "Your last session was never clocked out — ask HR to regularize it"],
  ])("a session closed outside this app raises a notice: %s", async (_, today, notice) => {
    clockedIn();
    localStorage.setItem("idle_clock_out_at", "5");
    serve({ "GET /attendance/me/today": today });
    expect(await clock().fetchStatus()).toBe("closed");
    expect(clock()).toMatchObject({ isClockedIn: false, serverClosedNotice: notice });
    expect(localStorage.getItem("idle_clock_out_at")).toBeNull();
  });

  test("no notice while a clock-out from this computer is in flight", async () => {
    clockedIn();
    let answerClockOut!: (a: { body: unknown }) => void;
    serve({
      "POST /attendance/me/clock-out": () => new Promise((r) => (answerClockOut = r)),
      "GET /attendance/me/today": closedToday(),
    });
    const out = clock().clockOut();
    await settle();
    await clock().fetchStatus();
    expect(clock().serverClosedNotice).toBeNull();
    answerClockOut({ body: { data: {} } });
    await out;
  });

  test.each([
    ["not JSON", { body: "<html>" }],
    ["a string for data", { body: { data: "oops" } }],
    ["no data", { body: {} }],
  ])("an answer that is %s reads as no session and never throws", async (_, answer) => {
    serve({ "GET /attendance/me/today": answer });
    await expect(clock().fetchStatus()).resolves.toBe("closed");
    expect(clock()).toMatchObject({ isClockedIn: false, todayHours: 0 });
  });

  test("a failed read leaves the store as it was", async () => {
    clockedIn();
    serve({ "GET /attendance/me/today": { status: 500, body: {} } });
    expect(await clock().fetchStatus()).toBeNull();
    expect(clock().isClockedIn).toBe(true);
  });
});

describe("the interface keep-alive on this system", () => {
  test("goes only while the session is foreign, at most every 4 minutes, every minute while failing", async () => {
    vi.useFakeTimers();
    fakeBridge().on("get_idle_state", () => ({ idleSeconds: 12.4, genuineSeen: true }));
    let fail = true;
    serve({
      "GET /attendance/me/today": openToday({ session_owned_elsewhere: true }),
      "POST /attendance/me/keep-alive": () => (fail ? { status: 500, body: {} } : { body: { data: { clockedIn: true, ownedElsewhere: true } } }),
    });
    const keepAlives = () => fakeBridge().requests.filter((r) => r.path === "/attendance/me/keep-alive");
    const readAt = async (ms: number) => {
      await vi.advanceTimersByTimeAsync(ms);
      await clock().fetchStatus();
      await vi.advanceTimersByTimeAsync(0);
    };
    await readAt(0);
    expect(keepAlives()).toHaveLength(1);
    expect(keepAlives()[0].json).toEqual({ idleSeconds: 12 });
    await readAt(30000);
    expect(keepAlives()).toHaveLength(1);
    fail = false;
    await readAt(30000);
    expect(keepAlives()).toHaveLength(2);
    await readAt(200000);
    expect(keepAlives()).toHaveLength(2);
    await readAt(40000);
    expect(keepAlives()).toHaveLength(3);
  });
});

describe("ticks", () => {
  test("the tray shows the session's time each minute, and that nobody is clocked in after it", async () => {
    vi.useFakeTimers();
    fakeBridge().on("update_tray_tooltip", () => null);
    useClockStore.setState({ isClockedIn: true, clockInMs: Date.now() - 65 * 60 * 1000 });
    const stop = startClockTicker();
    try {
      expect(nativeArgs("update_tray_tooltip").at(-1)).toEqual({ text: "Pelmo HR — Clocked In (1h 05m)" });
      expect(clock().liveElapsedSec).toBe(65 * 60);
      await vi.advanceTimersByTimeAsync(30000);
      expect(nativeArgs("update_tray_tooltip")).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(31000);
      expect(nativeArgs("update_tray_tooltip").at(-1)).toEqual({ text: trayText(66 * 60) });
      useClockStore.setState({ isClockedIn: false, clockInMs: null });
      await vi.advanceTimersByTimeAsync(1000);
      expect(nativeArgs("update_tray_tooltip").at(-1)).toEqual({ text: "Pelmo HR — Not Clocked In" });
      // Clocked out, the minute has nothing to show: no timer is left to wake the page.
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      stop();
    }
  });

  test("loading stuck for 20 s is released and the status re-read", async () => {
    vi.useFakeTimers();
    serve({ "GET /attendance/me/today": closedToday() });
    const stop = startClockTicker();
    try {
      useClockStore.setState({ loading: true });
      await vi.advanceTimersByTimeAsync(19999);
      expect(clock().loading).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(clock().loading).toBe(false);
      expect(paths()).toContain("GET /attendance/me/today");
    } finally {
      stop();
    }
  });

  test("idle time read moments ago is left out of the session's time", () => {
    useClockStore.setState({ isClockedIn: true, clockInMs: Date.now() - 3600_000 });
    useIdleStore.setState({ idleSeconds: 130, lastCheckedAt: Date.now() - 5000 });
    const stop = startClockTicker();
    stop();
    expect(clock().liveElapsedSec).toBe(3600 - 135);
  });
});

describe("answers that arrive after the session ended", () => {
  // Each call is held until the session has ended, then answered as the service would.
  function heldService(routes: Record<string, Route>) {
    const held: (() => void)[] = [];
    fakeBridge().service = (req) =>
      new Promise((done) => {
        const route = routes[`${req.method} ${req.path}`];
        held.push(() => done(typeof route === "function" ? route(req) : (route ?? { status: 404, body: {} })));
      });
    return () => held.splice(0).forEach((answer) => answer());
  }

  test.each([
    ["a status read", () => clock().fetchStatus()],
    [
      "a clock-in",
      () =>
        clock()
          .clockIn()
          .catch(() => {}),
    ],
  ])("%s sets nothing and pushes no clock status", async (_case, run) => {
    const answer = heldService({
      "GET /attendance/me/today": openToday(),
      "POST /attendance/me/clock-in": { body: { data: { clock_in: "2026-01-05T14:00:00Z" } } },
    });
    const pending = run();
    await settle();
    useAuthStore.getState().sessionExpired();
    answer();
    await pending;
    await settle();
    expect(clock()).toMatchObject({ isClockedIn: false, clockInTime: null });
    expect(nativeArgs("set_clock_status")).not.toContainEqual({ clocked: true });
  });

  test("a week read sets no shift", async () => {
    const answer = heldService({ "GET /attendance/shift": { body: { data: { start_time: "09:00", end_time: "17:00" } } } });
    const pending = clock().fetchShiftAndStats();
    await settle();
    useAuthStore.getState().sessionExpired();
    answer();
    await pending;
    expect(clock().shift).toBeNull();
  });
});
