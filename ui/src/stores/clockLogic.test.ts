// Tests run in America/New_York (see vite.config.ts), so local times are 5 hours behind UTC.
import { ApiError, type RequestConfig } from "../api/transport";
import { formatClock, formatDuration, formatHours, formatShiftRange, formatTimeOfDay } from "../lib/format";
import { parseServerTime } from "../lib/serverTime";
import { buildWeek, clockViewShiftHours, describeRequestError, describeServerClose, lateMinutesFor, openSessionClockIn, sessionElapsedSeconds, weekDates, weekPlanShiftHours } from "./clockLogic";

const local = (h: number, m: number) => new Date(2026, 0, 5, h, m).getTime();

test.each([
  ["2026-01-05T14:15:00Z", Date.UTC(2026, 0, 5, 14, 15)],
  ["2026-01-05 14:15:00", Date.UTC(2026, 0, 5, 14, 15)],
  ["2026-01-05T14:15:00.123456", Date.UTC(2026, 0, 5, 14, 15)],
  ["2026-01-05T14:15:00+02:00", Date.UTC(2026, 0, 5, 12, 15)],
])("parseServerTime(%j)", (text, ms) => {
  expect(parseServerTime(text)).toBe(ms);
});

test.each([[""], [null], ["not a time"]])("parseServerTime(%j) is now", (text) => {
  vi.useFakeTimers({ now: 1234567 });
  expect(parseServerTime(text)).toBe(1234567);
});

describe("formats", () => {
  test.each([
    [0, "0m"],
    [59 * 60 + 59, "59m"],
    [3600, "1h 00m"],
    [65 * 60, "1h 05m"],
    [-5, "0m"],
    [Number.NaN, "0m"],
  ])("formatDuration(%s) = %s", (s, text) => expect(formatDuration(s)).toBe(text));

  test("formatHours, formatClock", () => {
    expect(formatHours(7.5)).toBe("7h 30m");
    expect(formatClock(3725)).toBe("01:02:05");
  });

  test("formatTimeOfDay uses 12-hour local time", () => {
    expect(formatTimeOfDay(Date.UTC(2026, 0, 5, 19, 15))).toBe("02:15 PM");
  });

  test.each([
    [{ start_time: "09:00:00", end_time: "18:30" }, "9:00-6:30"],
    [{ start_time: "2026-01-05T13:05:00Z", end_time: "00:00" }, "1:05-12:00"],
    [null, "—"],
    [{ start_time: "", end_time: "18:00" }, "—"],
  ])("formatShiftRange(%j) = %s", (shift, text) => expect(formatShiftRange(shift)).toBe(text));
});

describe("lateness", () => {
  const shift = (start: string) => ({ start_time: start, end_time: "18:00" });
  test.each([
    ["is_late false wins over minutes", { is_late: false, late_by_minutes: 12 }, shift("09:00"), local(9, 20), 0],
    ["is_late true takes the minutes", { is_late: true, late_by_minutes: 12 }, null, local(9, 20), 12],
    ["is_late true without minutes", { is_late: true }, null, local(9, 20), 0],
    ["09:20 against 09:00:00", {}, shift("09:00:00"), local(9, 20), 20],
    ["09:20 against 09:30", {}, shift("09:30"), local(9, 20), 0],
    ["09:20 against 09:00 with offset", {}, shift("09:00+05:30"), local(9, 20), 20],
    ["unreadable shift start", {}, shift("soon"), local(9, 20), 0],
    ["no shift", {}, null, local(9, 20), null],
  ])("%s", (_, record, sh, clockIn, expected) => {
    expect(lateMinutesFor(record, sh, clockIn)).toBe(expected);
  });
});

describe("shift lengths", () => {
  const night = { start_time: "22:00", end_time: "06:00", break_minutes: 30 };
  test("an overnight shift is 7.5 h in the clock views and 0 in the week plan", () => {
    expect(clockViewShiftHours(night)).toBe(7.5);
    expect(weekPlanShiftHours(night.start_time, night.end_time, night.break_minutes)).toBe(-16.5);
    const week = buildWeek(["2026-01-05"], { logs: [] }, night);
    expect(week.weekSchedule[0].expectedHours).toBe(0);
  });

  test.each([
    [null, 8],
    [{ start_time: "09:00", end_time: "17:30", break_minutes: 30 }, 8],
    [{ start_time: "09:00", end_time: "13:00" }, 4],
    [{ start_time: "x", end_time: "13:00" }, 8],
    [{ start_time: "09:00", end_time: "09:00" }, 8],
  ])("clock-view length of %j is %s h", (shift, hours) => {
    expect(clockViewShiftHours(shift)).toBe(hours);
  });
});

test.each([
  ["session_clock_in decides", { session_clock_in: "A", sessions: [{ clock_in: "B" }] }, "A"],
  ["empty session_clock_in is none", { session_clock_in: "", sessions: [{ clock_in: "B" }] }, null],
  ["first session without clock_out", { sessions: [{ clock_in: "A", clock_out: "x" }, { clock_in: "B" }] }, "B"],
  ["no open session", { sessions: [{ clock_in: "A", clock_out: "x" }] }, null],
  ["sessions of the wrong shape", { sessions: "nope" }, null],
])("openSessionClockIn: %s", (_, record, expected) => {
  expect(openSessionClockIn(record)).toBe(expected);
});

describe("describeServerClose", () => {
  test("names the latest close and its reason", () => {
    const sessions = [
      { clock_in: "2026-01-05T13:00:00Z", clock_out: "2026-01-05T14:00:00Z", close_reason: "manual" },
      { clock_in: "2026-01-05T15:00:00Z", clock_out: "2026-01-05 19:15:00", close_reason: "stale_keepalive" },
    ];
    expect(describeServerClose(sessions)).toEqual({
      text: "You were clocked out at 02:15 PM — the app stopped reporting",
      reason: "stale_keepalive",
    });
  });

  test.each([
    ["lock", "the screen was locked"],
    ["something_new", "clocked out from another app or device"],
    [null, "clocked out from another app or device"],
  ])("close reason %j reads %j", (reason, words) => {
    const text = describeServerClose([{ clock_out: "2026-01-05T19:15:00Z", close_reason: reason }]).text;
    expect(text.endsWith(`— ${words}`)).toBe(true);
  });

  test.each([[[]], [null], ["garbage"], [[{ clock_in: "x" }]]])("without a closed session (%j)", (sessions) => {
    expect(describeServerClose(sessions)).toEqual({
      text: "You were clocked out — your session is no longer open on the server",
      reason: null,
    });
  });
});

describe("describeRequestError", () => {
  const config = {} as RequestConfig;
  const answered = (status: number, data: unknown) => new ApiError(`Request failed with status ${status}`, config, { data, status, statusText: "", headers: {}, config });
  test.each([
    ["401", answered(401, { message: "x" }), "Your session expired. Please sign out and sign in again."],
    ["body message", answered(422, { message: "Outside geofence" }), "Outside geofence"],
    ["answered without message", answered(500, "<html>"), "Request failed with status 500"],
    ["unanswered", new ApiError("Request timed out after 15000ms", config), "Couldn't reach the server. Check your connection and try again."],
  ])("%s", (_, err, text) => {
    expect(describeRequestError(err, "Clock-in failed")).toBe(text);
  });
});

describe("sessionElapsedSeconds", () => {
  const at = 1_000_000_000;
  const base = { isClockedIn: true, clockInMs: at, workedFreezeMs: null, idleSeconds: 0, idleCheckedAt: 0 };
  const nowMs = at + 3600_000;
  test.each([
    ["no idle reading", {}, 3600],
    ["130 s idle read 5 s ago subtracts 135 s", { idleSeconds: 130, idleCheckedAt: nowMs - 5000 }, 3600 - 135],
    ["130 s idle read 20 s ago subtracts nothing", { idleSeconds: 130, idleCheckedAt: nowMs - 20000 }, 3600],
    ["100 s idle read 5 s ago is below the threshold", { idleSeconds: 100, idleCheckedAt: nowMs - 5000 }, 3600],
    ["a freeze caps the time", { workedFreezeMs: at + 600_000 }, 600],
    ["not clocked in", { isClockedIn: false }, 0],
    ["clock-in in the future", { clockInMs: nowMs + 5000 }, 0],
  ])("%s", (_, change, seconds) => {
    expect(sessionElapsedSeconds({ ...base, ...change }, nowMs)).toBe(seconds);
  });
});

describe("the week", () => {
  test("Monday to Sunday around now, as local dates", () => {
    // Wednesday 7 January 2026, 10:00 local
    const dates = weekDates(new Date(2026, 0, 7, 10, 0).getTime());
    expect(dates).toEqual(["2026-01-05", "2026-01-06", "2026-01-07", "2026-01-08", "2026-01-09", "2026-01-10", "2026-01-11"]);
  });

  test("day records and plans from logs, schedule and holidays", () => {
    const dates = ["2026-01-05", "2026-01-06", "2026-01-07", "2026-01-08"];
    const shift = { start_time: "09:00", end_time: "17:00", break_minutes: 60 };
    const data = {
      logs: [{ date: "2026-01-05T00:00:00Z", clock_in: "a", clock_out: "b", total_hours: "7.5", status: "present" }],
      shift_schedule: [
        { date: "2026-01-06", startTime: "10:00", endTime: "14:00", breakMinutes: 0 },
        { date: "2026-01-07", isOff: true },
        { date: "2026-01-08", startTime: "10:00", endTime: "09:00" },
      ],
      holidays: [{ date: "2026-01-05" }],
    };
    const { weeklyStats, weekSchedule } = buildWeek(dates, data, shift);
    expect(weeklyStats[0]).toMatchObject({ date: "2026-01-05", total_hours: 7.5, status: "present" });
    expect(weeklyStats[1]).toEqual({
      date: "2026-01-06",
      clock_in: null,
      clock_out: null,
      total_hours: 0,
      status: "absent",
      regularized_hours: 0,
      regularization_last_approved_at: null,
    });
    expect(weekSchedule.map((d) => [d.isOff, d.expectedHours])).toEqual([
      [true, 0],
      [false, 4],
      [true, 0],
      [false, 7],
    ]);
  });

  test.each([[null], ["text"], [{ logs: "x", shift_schedule: 3 }]])("answers of the wrong shape (%j) give empty days", (data) => {
    const { weeklyStats } = buildWeek(["2026-01-05"], data, null);
    expect(weeklyStats[0].status).toBe("absent");
  });

  test("a plain list is the logs", () => {
    const { weeklyStats } = buildWeek(["2026-01-05"], [{ date: "2026-01-05", total_hours: 3 }], null);
    expect(weeklyStats[0].total_hours).toBe(3);
  });
});
