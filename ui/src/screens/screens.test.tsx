import { act, fireEvent, render, screen } from "@testing-library/react";
import { useClockStore } from "../stores/useClockStore";
import { fakeBridge } from "../test/fakeBridge";
import { clearIdleClockOut, markIdleClockOut } from "../stores/idleClockOut";
import { DEFAULT_INACTIVITY_POLICY, useInactivityStore } from "../stores/useInactivityStore";
import { firstClockInText, greetingFor } from "./Home/homeLogic";
import { IdleClockOutNotice } from "./Home/IdleClockOutNotice";
import { ClockButton } from "./Home/ClockButton";
import { CLOCK_IN_OFF_NOTE } from "./Home/homeLogic";
import type { ClockControl } from "../stores/useClockControl";
import { AUTOSTART_INITIALIZED, readAutostart } from "./Profile/autostart";
import { WeekTab } from "./Week/WeekTab";
import { chartBars, todayStatus, weekRows } from "./Week/weekLogic";

test.each([
  [11, 59, "Good morning"],
  [12, 0, "Good afternoon"],
  [16, 59, "Good afternoon"],
  [17, 0, "Good evening"],
])("at %i:%i local time the greeting is %s", (h, m, text) => {
  expect(greetingFor(new Date(2026, 0, 5, h, m).getHours())).toBe(text);
});

// Wednesday 2026-01-07 at 15:00 UTC (10:00 in New York).
const WEDNESDAY = new Date("2026-01-07T15:00:00Z").getTime();
const dates = ["2026-01-05", "2026-01-06", "2026-01-07", "2026-01-08", "2026-01-09", "2026-01-10", "2026-01-11"];
const week = (hours: Record<string, number>) => ({
  weeklyStats: dates.map((date) => ({
    date,
    clock_in: null,
    clock_out: null,
    total_hours: hours[date] ?? 0,
    status: "present",
    regularized_hours: 0,
    regularization_last_approved_at: null,
  })),
  weekSchedule: dates.map((date, i) => ({ date, isOff: i >= 5, expectedHours: i >= 5 ? 0 : 8 })),
  shift: { start_time: "09:00", end_time: "17:00" },
  liveElapsedSec: 0,
});

test.each([
  [7.95, true, "Full day"],
  [7.85, false, "Partial · 9m short"],
  [8.5, true, "Full day"],
  [0, false, "No punch"],
])("Wednesday with %f of 8 hours: full %s, status %s", (h, full, status) => {
  const rows = weekRows(week({ "2026-01-07": h }), WEDNESDAY);
  const wed = rows.find((r) => r.isToday)!;
  expect([wed.dayName, wed.isFull]).toEqual(["Wed", full]);
  expect(todayStatus(wed, false)).toBe(status);
  expect(todayStatus(wed, true)).toBe("Working");
  expect(todayStatus(undefined, false)).toBe("—");
});

test("a week without hours draws seven grey stubs and the target line", () => {
  vi.useFakeTimers({ now: WEDNESDAY, toFake: ["Date"] });
  useClockStore.setState(week({}));
  const { container } = render(<WeekTab />);
  const bars = [...container.querySelectorAll("g.bar")];
  expect(bars.map((b) => b.getAttribute("data-kind"))).toEqual(Array(7).fill("none"));
  const heights = [...container.querySelectorAll("rect.bar-rect")].map((r) => Number(r.getAttribute("height")));
  expect(new Set(heights).size).toBe(1);
  expect(heights[0]).toBeGreaterThan(0);
  expect(container.querySelector("line.target-line")?.getAttribute("stroke-dasharray")).toBeTruthy();
  expect(screen.getByText("8h")).toBeTruthy();
  expect(screen.getByText("Jan 5 – Jan 11")).toBeTruthy();
  expect(screen.getAllByText("–")).toHaveLength(7);
});

test("bars scale to the largest of target, week maximum and 1, never under 4%", () => {
  const rows = weekRows(week({ "2026-01-05": 10, "2026-01-06": 0.1, "2026-01-07": 4 }), WEDNESDAY);
  const { bars, targetShare } = chartBars(rows, 8);
  expect(bars.slice(0, 3).map((b) => [b.kind, b.share, b.label])).toEqual([
    ["full", 1, "10.0"],
    ["partial", 0.04, "0.1"],
    ["partial", 0.4, "4.0"],
  ]);
  expect(targetShare).toBe(0.8);
});

describe("launch at startup", () => {
  const loginItem = (initial: boolean) => {
    let enabled = initial;
    fakeBridge()
      .on("plugin:autostart|is_enabled", () => enabled)
      .on("plugin:autostart|enable", () => {
        enabled = true;
        return null;
      })
      .on("plugin:autostart|disable", () => {
        enabled = false;
        return null;
      });
    return { remove: () => (enabled = false) };
  };

  test("the first run turns it on once; removed outside the app later, it stays off", async () => {
    const item = loginItem(false);
    expect(await readAutostart()).toBe(true);
    expect(localStorage.getItem(AUTOSTART_INITIALIZED)).toBe("1");
    item.remove();
    expect(await readAutostart()).toBe(false);
    expect(fakeBridge().native("plugin:autostart|enable")).toHaveLength(1);
  });

  test("the switch shows the state and a failing facility hides the preference", async () => {
    const { ProfileTab } = await import("./Profile/ProfileTab");
    loginItem(true);
    const view = render(<ProfileTab />);
    const toggle = await screen.findByRole("switch");
    expect((toggle as HTMLInputElement).checked).toBe(true);
    fireEvent.click(toggle);
    await act(async () => {});
    expect(fakeBridge().native("plugin:autostart|disable")).toHaveLength(1);
    expect((toggle as HTMLInputElement).checked).toBe(false);
    // a switch the desktop refuses to turn stays where it was
    fakeBridge().on("plugin:autostart|enable", () => {
      throw new Error("refused");
    });
    fireEvent.click(toggle);
    await act(async () => {});
    expect((toggle as HTMLInputElement).checked).toBe(false);
    view.unmount();
    fakeBridge().on("plugin:autostart|is_enabled", () => {
      throw new Error("no login items");
    });
    render(<ProfileTab />);
    await act(async () => {});
    expect(screen.queryByText("Launch at startup")).toBeNull();
  });
});

describe("home after time away", () => {
  const AT_915 = new Date(2026, 0, 7, 9, 15).getTime();
  test.each([
    ["this session's first clock-in", { firstClockInMs: AT_915, clockInMs: null, weeklyStats: [] }, "09:15 AM"],
    ["today's record after a restart", { firstClockInMs: null, clockInMs: null, weeklyStats: week({}).weeklyStats.map((d) => (d.date === "2026-01-07" ? { ...d, clock_in: "2026-01-07T13:05:00Z" } : d)) }, "08:05 AM"],
    ["nothing today", { firstClockInMs: null, clockInMs: null, weeklyStats: week({}).weeklyStats }, "—"],
  ])("Clocked in shows %s", (_n, clock, text) => {
    expect(firstClockInText(clock, WEDNESDAY)).toBe(text);
  });

  test("an automatic clock-out leaves a notice with the minutes and the time until the user is back or dismisses it", () => {
    useInactivityStore.setState({ loaded: true, policy: { ...DEFAULT_INACTIVITY_POLICY, idleClockOutSeconds: 900 } });
    act(() => markIdleClockOut("idle", AT_915));
    const view = render(<IdleClockOutNotice />);
    expect(screen.getByRole("status").textContent).toBe("You were clocked out after 15 minutes without activity at 09:15 AM.");
    act(() => useClockStore.setState({ isClockedIn: true }));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => useClockStore.setState({ isClockedIn: false }));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("status")).toBeNull();
    view.unmount();
    act(() => clearIdleClockOut());
    render(<IdleClockOutNotice />);
    expect(screen.queryByRole("status")).toBeNull();
  });
});

test("a clock-in the policy refuses is disabled with the reason as its tooltip", () => {
  const control = { isClockedIn: false, loading: false, clockInBlocked: true, adminGateBlocked: false, toggle: async () => {} } as unknown as ClockControl;
  render(<ClockButton control={control} compact />);
  const button = screen.getByRole("button", { name: "Clock in" }) as HTMLButtonElement;
  expect([button.disabled, button.title]).toEqual([true, CLOCK_IN_OFF_NOTE]);
});
