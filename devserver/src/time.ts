// Dates as the service speaks them: instants are ISO-8601 UTC with milliseconds and "Z"; calendar
// days are the simulator host's local dates ("YYYY-MM-DD"), the same clock the desktop app runs on.

export const iso = (ms: number) => new Date(ms).toISOString();

const pad = (n: number) => String(n).padStart(2, '0');

export function localDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Local midnight of a "YYYY-MM-DD" date, or null when the text is not a real date.
export function parseLocalDate(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return localDate(d.getTime()) === text ? d.getTime() : null;
}

export function addDays(dateMs: number, days: number): number {
  const d = new Date(dateMs);
  d.setDate(d.getDate() + days);
  return d.getTime();
}

// Milliseconds of a local wall-clock time ("HH:MM" or "HH:MM:SS") on the day of dayMs.
export function atLocalTime(dayMs: number, hhmm: string): number {
  const [h, m, s] = hhmm.split(':').map(Number);
  const d = new Date(dayMs);
  d.setHours(h, m, s || 0, 0);
  return d.getTime();
}

export function minutesOfDay(hhmm: string): number {
  const [h, m] = hhmm.split(':').map(Number);
  return h * 60 + m;
}

// An instant sent by a client: ISO-8601 text that Date understands.
export function parseInstant(text: unknown): number | null {
  if (typeof text !== 'string' || !/^\d{4}-\d{2}-\d{2}T/.test(text)) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

export const hours = (ms: number) => Math.round((ms / 3_600_000) * 100) / 100;

// Numeric comparison of dotted versions ("1.0.20" < "1.1.0"); missing parts count as 0.
export function compareVersions(a: string, b: string): number {
  const pa = a.split(/[.+-]/).map((p) => parseInt(p, 10) || 0);
  const pb = b.split(/[.+-]/).map((p) => parseInt(p, 10) || 0);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  return 0;
}
