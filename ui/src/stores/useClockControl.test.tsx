import { act, renderHook } from "@testing-library/react";
import { jwtWithExp, paths, serve } from "../test/fakeBridge";
import { setTokens } from "../api/tokens";
import { beginClockAction } from "./clockAction";
import { startAttendanceRefresh } from "./attendanceRefresh";
import { toggleClock, useClockControl } from "./useClockControl";
import { useClockStore } from "./useClockStore";
import { useDesktopConfigStore, DEFAULT_DESKTOP_CONFIG } from "./useDesktopConfigStore";
import { useTabStore } from "./useTabStore";
import { useTaskTimerStore } from "./useTaskTimerStore";

const open = { body: { data: { clock_in: "2026-01-05T14:00:00Z", session_clock_in: "2026-01-05T14:00:00Z" } } };
const closed = { body: { data: null } };

beforeEach(() => {
  setTokens(jwtWithExp(Math.floor(Date.now() / 1000) + 3600), "r1");
  useTabStore.setState({ tab: "week" });
});

describe("toggle", () => {
  test("clocked in: stops the running task, then clocks out", async () => {
    useClockStore.setState({ isClockedIn: true, clockInMs: Date.now() });
    useTaskTimerStore.setState({ activeTaskId: "8" });
    serve({ "POST /tasks/8/time-entries/stop": { status: 500, body: {} }, "POST /attendance/me/clock-out": { body: { data: {} } } });
    await toggleClock();
    expect(paths().slice(0, 2)).toEqual(["POST /tasks/8/time-entries/stop", "POST /attendance/me/clock-out"]);
    expect(useClockStore.getState().isClockedIn).toBe(false);
  });

  test("a session already open on the service is only shown", async () => {
    serve({ "GET /attendance/me/today": open });
    await toggleClock();
    expect(paths()).toEqual(["GET /attendance/me/today"]);
    expect(useTabStore.getState().tab).toBe("tasks");
  });

  test("otherwise clocks in and shows the tasks", async () => {
    serve({ "GET /attendance/me/today": closed, "POST /attendance/me/clock-in": { body: { data: {} } } });
    await toggleClock();
    expect(paths()).toContain("POST /attendance/me/clock-in");
    expect(useTabStore.getState().tab).toBe("tasks");
  });

  test("a failed clock-in keeps the message and the tab", async () => {
    serve({ "GET /attendance/me/today": closed, "POST /attendance/me/clock-in": { status: 422, body: { message: "Outside office" } } });
    await toggleClock();
    expect(useClockStore.getState()).toMatchObject({ loading: false, error: "Outside office" });
    expect(useTabStore.getState().tab).toBe("week");
  });
});

test("the control's figures", () => {
  vi.useFakeTimers();
  useClockStore.setState({
    isClockedIn: true,
    clockInMs: Date.now() - 3600_000,
    todayHours: 2,
    shift: { start_time: "09:00", end_time: "13:00" },
  });
  const { result } = renderHook(() => useClockControl());
  expect(result.current).toMatchObject({ elapsed: 3600, todayTotalSec: 3 * 3600, expectedSec: 4 * 3600, remainingSec: 3600, progress: 0.75 });
  act(() => void vi.advanceTimersByTime(2000));
  expect(result.current.elapsed).toBe(3602);
});

test("clock-in is blocked by the company's configuration only while clocked out", () => {
  useDesktopConfigStore.setState({ config: { ...DEFAULT_DESKTOP_CONFIG, clockInEnabled: false } });
  const { result, rerender } = renderHook(() => useClockControl());
  expect(result.current.clockInBlocked).toBe(true);
  act(() => useClockStore.setState({ isClockedIn: true, clockInMs: Date.now() }));
  rerender();
  expect(result.current.clockInBlocked).toBe(false);
});

test("while signed in the status is read at start, every minute and on focus unless a clock action runs", async () => {
  vi.useFakeTimers();
  serve({ "GET /attendance/shift": { body: { data: null } }, "GET /attendance/me/logs": { body: { data: [] } }, "GET /attendance/me/today": closed });
  const stop = startAttendanceRefresh();
  const reads = () => paths().filter((p) => p === "GET /attendance/me/today").length;
  try {
    await vi.advanceTimersByTimeAsync(0);
    expect(paths().slice(0, 3)).toEqual(["GET /attendance/shift", "GET /attendance/me/logs", "GET /attendance/me/today"]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(reads()).toBe(2);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(reads()).toBe(3);
    beginClockAction();
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(reads()).toBe(3);
  } finally {
    stop();
  }
});
