// Readers for the service's time and date texts that say "unreadable" instead of guessing.
import { localDate } from "../lib/serverTime";

const ZONED = /(Z|[+-]\d{2}:?\d{2})$/i;

// Milliseconds of a time text, or null. A text without a zone is UTC.
export function readTime(text: unknown): number | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  const t = text.trim();
  const ms = Date.parse(ZONED.test(t) ? t : `${t.replace(" ", "T")}Z`);
  return Number.isFinite(ms) ? ms : null;
}

// The local calendar date of an instant, written YYYY-MM-DD.
export const localDateText = localDate;

// A date text as a local date: a bare YYYY-MM-DD as written, a time by its local day.
export function asLocalDate(text: unknown): string | null {
  if (typeof text !== "string") return null;
  if (/^\d{4}-\d{2}-\d{2}$/.test(text.trim())) return text.trim();
  const ms = readTime(text);
  return ms === null ? null : localDateText(ms);
}

// Local midnight of a YYYY-MM-DD text, or null.
export function localDay(date: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isFinite(d.getTime()) ? d : null;
}
