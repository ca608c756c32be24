import { formatTimeOfDay } from "../../lib/format";
import { asText } from "../../lib/json";
import { localDate, parseServerTime } from "../../lib/serverTime";
import type { DayRecord } from "../../stores/clockLogic";
import type { UserProfile } from "../../stores/useAuthStore";

export function greetingFor(localHour: number): string {
  if (localHour < 12) return "Good morning";
  if (localHour < 17) return "Good afternoon";
  return "Good evening";
}

const text = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : null);

export function emailName(user: UserProfile | null): string | null {
  const email = text(user?.email);
  if (!email) return null;
  return text(email.split("@")[0]);
}

export function firstNameOf(user: UserProfile | null): string {
  return text(user?.employee?.first_name) ?? emailName(user) ?? "there";
}

export function fullNameOf(user: UserProfile | null): string {
  const name = [text(user?.employee?.first_name), text(user?.employee?.last_name)].filter(Boolean).join(" ");
  return name || emailName(user) || "You";
}

export function initialsOf(user: UserProfile | null): string {
  const first = text(user?.employee?.first_name)?.[0] ?? text(user?.email)?.[0] ?? "?";
  const last = text(user?.employee?.last_name)?.[0] ?? "";
  return (first + last).toUpperCase();
}

// A time text of the service as a time of day, "—" when there is none or it cannot be read.
export function serverTimeOfDay(value: unknown): string {
  const text = asText(value);
  if (!text || !Number.isFinite(Date.parse(text.includes("T") ? text : text.replace(" ", "T")))) return "—";
  return formatTimeOfDay(parseServerTime(text));
}

// "Clocked in": this session's first clock-in, else today's record's: after a restart no session
// is held in memory, but the day's first clock-in is still on the record.
export function firstClockInText(clock: { firstClockInMs: number | null; clockInMs: number | null; weeklyStats: readonly DayRecord[] }, nowMs: number): string {
  const inAt = clock.firstClockInMs ?? clock.clockInMs;
  if (inAt !== null) return formatTimeOfDay(inAt);
  const today = localDate(nowMs);
  return serverTimeOfDay(clock.weeklyStats.find((d) => d.date === today)?.clock_in);
}

// The notice home keeps after an automatic clock-out, until the user is back.
export function idleClockOutNotice(thresholdSeconds: number, atMs: number): string {
  const minutes = Math.max(1, Math.round(thresholdSeconds / 60));
  return `You were clocked out after ${minutes} minutes without activity at ${formatTimeOfDay(atMs)}.`;
}

export const CLOCK_IN_OFF_NOTE = "Clocking in from the desktop app is turned off by your time tracking policy. Use the web or mobile app.";
