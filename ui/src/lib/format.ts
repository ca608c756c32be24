import { hourMinuteOf } from "./serverTime";

const two = (n: number) => String(n).padStart(2, "0");
const whole = (seconds: number) => (Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0);

export function formatDuration(seconds: number): string {
  const minutes = Math.floor(whole(seconds) / 60);
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ${two(minutes % 60)}m`;
  return `${minutes}m`;
}

export function formatHours(hours: number): string {
  return formatDuration(hours * 3600);
}

export function formatClock(seconds: number): string {
  const s = whole(seconds);
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

export function formatTimeOfDay(instant: number | Date): string {
  return new Date(instant).toLocaleTimeString("en-US", {
    hour: "2-digit",
    minute: "2-digit",
    hour12: true,
  });
}

export interface ShiftTimes {
  start_time?: unknown;
  end_time?: unknown;
}

export function formatShiftRange(shift: ShiftTimes | null | undefined): string {
  if (!shift) return "—";
  const start = hourMinuteOf(shift.start_time, true);
  const end = hourMinuteOf(shift.end_time, true);
  if (!start || !end) return "—";
  const show = (hm: { hour: number; minute: number }) => `${hm.hour % 12 || 12}:${two(hm.minute)}`;
  return `${show(start)}-${show(end)}`;
}
