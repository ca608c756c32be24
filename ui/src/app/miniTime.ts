import { formatDuration } from "../lib/format";

// The mini timer's time: "0m" would sit still for the whole first minute, so the seconds show
// until the first minute is full; after that the shared duration format.
export function miniTimeText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return s < 60 ? `${s}s` : formatDuration(s);
}
