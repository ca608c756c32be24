// Attendance days are the user's local days: the week's query and rows, "today" and the task due
// groups follow the local calendar in zones far from UTC on either side.
import { localDate } from "./serverTime";
import { weekDates } from "../stores/clockLogic";
import { weekRows } from "../screens/Week/weekLogic";
import { dueGroup } from "../tasks/taskLogic";

const ZONES = ["America/Los_Angeles", "Pacific/Kiritimati", "Pacific/Pago_Pago"];
const zoneOfTests = process.env.TZ;

afterEach(() => {
  process.env.TZ = zoneOfTests;
});

// Local times whose UTC date is another day (in Kiritimati, UTC+14, early morning is the day
// before in UTC; in Los Angeles and Pago Pago the late afternoon is already the next day).
const moments = [
  { name: "Monday 16:00", date: [2026, 0, 5, 16, 0], monday: "2026-01-05", today: "2026-01-05" },
  { name: "Monday 07:00", date: [2026, 0, 5, 7, 0], monday: "2026-01-05", today: "2026-01-05" },
  { name: "Sunday 23:30", date: [2026, 0, 11, 23, 30], monday: "2026-01-05", today: "2026-01-11" },
  { name: "Sunday 23:30 across the spring change", date: [2026, 2, 8, 23, 30], monday: "2026-03-02", today: "2026-03-08" },
] as const;

describe.each(ZONES)("in %s", (zone) => {
  beforeEach(() => {
    process.env.TZ = zone;
  });

  test.each(moments)("$name: the week starts on its Monday and today is its own day", ({ date, monday, today }) => {
    const [y, m, d, h, min] = date;
    const now = new Date(y, m, d, h, min).getTime();
    const dates = weekDates(now);
    expect(dates[0]).toBe(monday);
    expect(dates).toContain(today);
    expect(new Set(dates).size).toBe(7);
    const weeklyStats = dates.map((day) => ({
      date: day,
      clock_in: null,
      clock_out: null,
      total_hours: 0,
      status: "absent",
      regularized_hours: 0,
      regularization_last_approved_at: null,
    }));
    const rows = weekRows({ weeklyStats, weekSchedule: [], shift: null, liveElapsedSec: 0 }, now);
    expect(rows.filter((r) => r.isToday).map((r) => r.date)).toEqual([today]);
    expect(rows[0].dayName).toBe("Mon");
  });

  test.each(moments)("$name: a task due today is due today, yesterday's is overdue", ({ date, today }) => {
    const [y, m, d, h, min] = date;
    const now = new Date(y, m, d, h, min).getTime();
    expect(dueGroup({ due_date: today }, now)).toBe("Due today");
    // a due time at local noon today, whatever its UTC date
    expect(dueGroup({ due_date: new Date(y, m, d, 12).toISOString() }, now)).toBe("Due today");
    expect(dueGroup({ due_date: localDate(new Date(y, m, d - 1, 12).getTime()) }, now)).toBe("Overdue");
  });
});
