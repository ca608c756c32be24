// Pure rules of the attendance store: reading today's record, lateness, shift lengths, the
// notices and messages shown to the user, and the elapsed time of the open session.
import { ApiError } from "../api/transport";
import { formatTimeOfDay } from "../lib/format";
import { asNumber, asRecord, asText, type Json } from "../lib/json";
import { hourMinuteOf, localDate, minuteOfDay, parseServerTime } from "../lib/serverTime";

export interface Shift {
  start_time?: unknown;
  end_time?: unknown;
  break_minutes?: unknown;
  [field: string]: unknown;
}

export interface ServerSession {
  clock_in?: unknown;
  clock_out?: unknown;
  close_reason?: unknown;
}

export const DEFAULT_SHIFT_HOURS = 8;

export const CLOSE_REASON_TEXT: Record<string, string> = {
  idle: "no activity was detected",
  native_idle: "no activity was detected",
  synthetic: "no activity was detected",
  lock: "the screen was locked",
  suspend: "the computer went to sleep",
  stale_keepalive: "the app stopped reporting",
  superseded: "a new clock-in replaced it",
  manual: "clocked out from another app or device",
};

export const NO_SESSION_NOTICE = "You were clocked out — your session is no longer open on the server";
export const ABANDONED_NOTICE = "Your last session was never clocked out — ask HR to regularize it";

export function lateMinutesFor(record: Json | null, shift: Shift | null, clockInMs: number | null): number | null {
  if (typeof record?.is_late === "boolean") {
    return record.is_late ? (asNumber(record.late_by_minutes) ?? 0) : 0;
  }
  if (!shift) return null;
  const clockIn = clockInMs === null ? null : new Date(clockInMs);
  const inMinute = clockIn ? clockIn.getHours() * 60 + clockIn.getMinutes() : null;
  const startMinute = minuteOfDay(hourMinuteOf(shift.start_time, true));
  const late = inMinute === null || startMinute === null ? 0 : Math.max(0, inMinute - startMinute);
  console.log("[DEBUG] late calc:", { clockInMinute: inMinute, shiftStartMinute: startMinute, late });
  return late;
}

function spanMinutes(start: unknown, end: unknown): { start: number; end: number } | null {
  const s = minuteOfDay(hourMinuteOf(start, true));
  const e = minuteOfDay(hourMinuteOf(end, true));
  return s === null || e === null ? null : { start: s, end: e };
}

// Length for the week plan: no wrap past midnight; null when a time is unreadable.
export function weekPlanShiftHours(start: unknown, end: unknown, breakMinutes: unknown): number | null {
  const span = spanMinutes(start, end);
  if (!span) return null;
  return (span.end - span.start - (asNumber(breakMinutes) ?? 0)) / 60;
}

// Length for the clock views: a shift past midnight wraps; anything unusable counts 8 hours.
export function clockViewShiftHours(shift: Shift | null): number {
  if (!shift) return DEFAULT_SHIFT_HOURS;
  const span = spanMinutes(shift.start_time, shift.end_time);
  if (!span) return DEFAULT_SHIFT_HOURS;
  const minutes = span.end - span.start + (span.end < span.start ? 24 * 60 : 0);
  const hours = (minutes - (asNumber(shift.break_minutes) ?? 0)) / 60;
  return hours > 0 ? hours : DEFAULT_SHIFT_HOURS;
}

// The clock-in of the session the record says is open, or null.
export function openSessionClockIn(record: Json | null): string | null {
  if (!record) return null;
  if ("session_clock_in" in record) return asText(record.session_clock_in) || null;
  const sessions = Array.isArray(record.sessions) ? record.sessions : [];
  for (const s of sessions) {
    const r = asRecord(s);
    if (r && asText(r.clock_in) && !r.clock_out) return asText(r.clock_in);
  }
  return null;
}

export function hasOpenSession(record: Json | null): boolean {
  return !!record && !!record.clock_in && !record.clock_out && openSessionClockIn(record) !== null;
}

export function describeServerClose(sessions: unknown): { text: string; reason: string | null } {
  const list = Array.isArray(sessions) ? sessions : [];
  let latest: { at: number; session: Json } | null = null;
  for (const s of list) {
    const r = asRecord(s);
    const out = r ? asText(r.clock_out) : null;
    if (!r || !out) continue;
    const at = parseServerTime(out);
    if (!latest || at > latest.at) latest = { at, session: r };
  }
  if (!latest) return { text: NO_SESSION_NOTICE, reason: null };
  const reason = asText(latest.session.close_reason);
  const words = (reason && CLOSE_REASON_TEXT[reason]) || CLOSE_REASON_TEXT.manual;
  return { text: `You were clocked out at ${formatTimeOfDay(latest.at)} — ${words}`, reason };
}

export function describeRequestError(err: unknown, fallback: string): string {
  const response = err instanceof ApiError ? err.response : undefined;
  if (response?.status === 401) return "Your session expired. Please sign out and sign in again.";
  const message = asText(asRecord(response?.data)?.message);
  if (message) return message;
  if (response) return (err instanceof Error && err.message) || fallback;
  return "Couldn't reach the server. Check your connection and try again.";
}

export interface ElapsedInputs {
  isClockedIn: boolean;
  clockInMs: number | null;
  workedFreezeMs: number | null;
  idleSeconds: number;
  idleCheckedAt: number;
}

const IDLE_READING_FRESH_MS = 15000;
const IDLE_SUBTRACT_FROM_S = 120;

export function sessionElapsedSeconds(s: ElapsedInputs, nowMs: number): number {
  if (!s.isClockedIn || s.clockInMs === null) return 0;
  let elapsedMs = nowMs - s.clockInMs;
  const readingAge = nowMs - s.idleCheckedAt;
  if (s.idleCheckedAt > 0 && readingAge >= 0 && readingAge < IDLE_READING_FRESH_MS) {
    const idleNow = s.idleSeconds + readingAge / 1000;
    if (idleNow >= IDLE_SUBTRACT_FROM_S) elapsedMs -= idleNow * 1000;
  }
  if (s.workedFreezeMs !== null && s.workedFreezeMs > s.clockInMs) {
    elapsedMs = Math.min(elapsedMs, s.workedFreezeMs - s.clockInMs);
  }
  return Math.max(0, Math.floor(elapsedMs / 1000));
}

// --- the week ---

export interface DayRecord {
  date: string;
  clock_in: string | null;
  clock_out: string | null;
  total_hours: number;
  status: string;
  regularized_hours: number;
  regularization_last_approved_at: string | null;
}

export interface DayPlan {
  date: string;
  isOff: boolean;
  expectedHours: number;
}

// Monday to Sunday of the local week around `nowMs`, as local calendar dates (days counted on the
// calendar, so a daylight-saving change inside the week shifts nothing).
export function weekDates(nowMs: number): string[] {
  const d = new Date(nowMs);
  const monday = d.getDate() - ((d.getDay() + 6) % 7);
  return Array.from({ length: 7 }, (_, i) => localDate(new Date(d.getFullYear(), d.getMonth(), monday + i, 12).getTime()));
}

export function buildWeek(dates: string[], logsData: unknown, shift: Shift | null): { weeklyStats: DayRecord[]; weekSchedule: DayPlan[] } {
  const data = asRecord(logsData);
  const logs: unknown[] = Array.isArray(logsData) ? logsData : Array.isArray(data?.logs) ? data.logs : [];
  const schedule: unknown[] = Array.isArray(data?.shift_schedule) ? data.shift_schedule : [];
  const holidays = new Set((Array.isArray(data?.holidays) ? data.holidays : []).map((h) => asText(asRecord(h)?.date)?.slice(0, 10)).filter(Boolean));
  const ownShift = shift ? weekPlanShiftHours(shift.start_time, shift.end_time, shift.break_minutes) : null;
  const shiftHours = ownShift !== null && ownShift > 0 ? ownShift : 0;
  const byDate = (list: unknown[], date: string) => list.map(asRecord).find((r) => r !== null && asText(r.date)?.slice(0, 10) === date) ?? null;

  const weeklyStats = dates.map((date): DayRecord => {
    const log = byDate(logs, date);
    return {
      date,
      clock_in: asText(log?.clock_in),
      clock_out: asText(log?.clock_out),
      total_hours: asNumber(log?.total_hours) ?? 0,
      status: asText(log?.status) ?? "absent",
      regularized_hours: asNumber(log?.regularized_hours) ?? 0,
      regularization_last_approved_at: asText(log?.regularization_last_approved_at),
    };
  });
  const weekSchedule = dates.map((date): DayPlan => {
    const entry = byDate(schedule, date);
    const isOff = entry?.isOff === true || holidays.has(date);
    let expected = 0;
    if (!isOff) {
      const own = entry?.startTime && entry?.endTime ? weekPlanShiftHours(entry.startTime, entry.endTime, entry.breakMinutes) : shiftHours;
      expected = own !== null && own > 0 ? own : shiftHours;
    }
    return { date, isOff, expectedHours: expected };
  });
  return { weeklyStats, weekSchedule };
}
