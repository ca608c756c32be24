import { now } from "./clock";

// Reads a time written by the service; texts without a zone are UTC. Unreadable gives now.
export function parseServerTime(text: string | null | undefined): number {
  if (!text) return now();
  if (text.includes("T") && text.endsWith("Z")) {
    const t = Date.parse(text);
    if (Number.isFinite(t)) return t;
  } else {
    const utc = text.replace(" ", "T").replace(/\.\d+$/, "") + "Z";
    const t = Date.parse(utc);
    if (Number.isFinite(t)) return t;
  }
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : now();
}

export interface HourMinute {
  hour: number;
  minute: number;
}

// Hour and minute of a time text. Date-times give their local time, except shift times written
// with "T", which give their UTC time. Bare times of day ("09:00", "09:00:00+05:30") are taken
// as written.
export function hourMinuteOf(text: unknown, shiftTime: boolean): HourMinute | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  if (text.includes("T")) {
    const d = new Date(parseServerTime(text));
    return shiftTime ? { hour: d.getUTCHours(), minute: d.getUTCMinutes() } : { hour: d.getHours(), minute: d.getMinutes() };
  }
  if (/^\d{4}-\d{2}-\d{2} \d/.test(text)) {
    const d = new Date(parseServerTime(text));
    return { hour: d.getHours(), minute: d.getMinutes() };
  }
  const parts = text
    .trim()
    .replace(/[+-]\d{2}:\d{2}$/, "")
    .split(":");
  const hour = Number(parts[0] ?? "0");
  const minute = parts.length > 1 ? Number(parts[1]) : 0;
  if (!Number.isFinite(hour) || !Number.isFinite(minute) || parts[0]?.trim() === "") return null;
  return { hour, minute };
}

export function minuteOfDay(hm: HourMinute | null): number | null {
  return hm ? hm.hour * 60 + hm.minute : null;
}

const two = (n: number) => String(n).padStart(2, "0");

// Four-digit year, month and day of the local calendar date of an instant: attendance days are
// the user's days.
export function localDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}
