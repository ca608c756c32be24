// This week's rows and totals for the week tab, from the attendance store's week figures.
import { asNumber } from "../../lib/json";
import { clockViewShiftHours, type DayPlan, type DayRecord, type Shift } from "../../stores/clockLogic";
import { formatHours } from "../../lib/format";
import { localDate } from "../../lib/serverTime";

export interface WeekRow {
  date: string;
  dayName: string;
  isToday: boolean;
  isFuture: boolean;
  hours: number;
  expectedHours: number;
  isOff: boolean;
  hasData: boolean;
  isFull: boolean;
  regularizedHours: number;
  status: string;
  clockIn: string | null;
  clockOut: string | null;
}

export interface WeekInputs {
  weeklyStats: DayRecord[];
  weekSchedule: DayPlan[];
  shift: Shift | null;
  liveElapsedSec: number;
}

const DAY_NAMES = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const FULL_TOLERANCE_H = 0.1;

export function weekRows(w: WeekInputs, nowMs: number): WeekRow[] {
  const today = localDate(nowMs);
  return w.weeklyStats.map((day) => {
    const plan = w.weekSchedule.find((p) => p.date === day.date);
    const isToday = day.date === today;
    const live = isToday && w.liveElapsedSec > 0 ? w.liveElapsedSec / 3600 : 0;
    const hours = (asNumber(day.total_hours) ?? 0) + live;
    const isOff = plan?.isOff ?? false;
    const expectedHours = plan ? plan.expectedHours : isOff ? 0 : clockViewShiftHours(w.shift);
    const hasData = hours > 0;
    const weekday = new Date(`${day.date}T00:00:00`).getDay();
    return {
      date: day.date,
      dayName: DAY_NAMES[weekday] ?? "—",
      isToday,
      isFuture: day.date > today,
      hours,
      expectedHours,
      isOff,
      hasData,
      isFull: expectedHours > 0 ? hours >= expectedHours - FULL_TOLERANCE_H : hasData,
      regularizedHours: asNumber(day.regularized_hours) ?? 0,
      status: day.status,
      clockIn: day.clock_in,
      clockOut: day.clock_out,
    };
  });
}

export interface WeekTotals {
  totalHours: number;
  regularizedHours: number;
  targetHours: number;
  dailyTarget: number;
  breakAllowance: number;
  rangeLabel: string;
}

const shortDay = (date: string) => new Date(`${date}T00:00:00Z`).toLocaleDateString("en-US", { month: "short", day: "numeric", timeZone: "UTC" });

export function weekTotals(rows: WeekRow[], shift: Shift | null): WeekTotals {
  const sum = (f: (r: WeekRow) => number) => rows.reduce((n, r) => n + f(r), 0);
  const expecting = rows.filter((r) => r.expectedHours > 0);
  return {
    totalHours: sum((r) => r.hours),
    regularizedHours: sum((r) => r.regularizedHours),
    targetHours: sum((r) => r.expectedHours),
    dailyTarget: expecting.length ? expecting.reduce((n, r) => n + r.expectedHours, 0) / expecting.length : clockViewShiftHours(shift),
    breakAllowance: asNumber(shift?.break_minutes) ?? 0,
    rangeLabel: rows.length ? `${shortDay(rows[0].date)} – ${shortDay(rows[rows.length - 1].date)}` : "",
  };
}

export function todayStatus(row: WeekRow | undefined, clockedIn: boolean): string {
  if (!row) return "—";
  if (clockedIn) return "Working";
  if (row.isOff) return "Day off";
  if (!row.hasData) return "No punch";
  if (row.isFull) return "Full day";
  const short = row.expectedHours - row.hours;
  return short > 0 ? `Partial · ${formatHours(short)} short` : "Partial";
}

export function regularizedNote(rows: WeekRow[], totalRegularized: number): string | null {
  if (totalRegularized <= 0) return null;
  const days = rows.filter((r) => r.regularizedHours > 0);
  const where = days.length === 1 ? ` on ${days[0].dayName}` : days.length > 1 ? ` across ${days.length} days` : "";
  return `Includes ${formatHours(totalRegularized)} added by approved regularization${where}.`;
}

export interface Bar {
  row: WeekRow;
  share: number;
  kind: "full" | "partial" | "none";
  label: string;
}

const MIN_SHARE = 0.04;

export function chartBars(rows: WeekRow[], dailyTarget: number): { bars: Bar[]; targetShare: number; scale: number } {
  const scale = Math.max(dailyTarget, ...rows.map((r) => r.hours), 1);
  const bars = rows.map((row): Bar => {
    if (!row.hasData) return { row, share: MIN_SHARE, kind: "none", label: "–" };
    return {
      row,
      share: Math.max(MIN_SHARE, row.hours / scale),
      kind: row.isFull ? "full" : "partial",
      label: row.hours.toFixed(1),
    };
  });
  return { bars, targetShare: dailyTarget / scale, scale };
}

export function targetLabel(hours: number): string {
  return `${Number(hours.toFixed(2))}h`;
}
