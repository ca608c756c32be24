import { asNumber, asRecord } from "../lib/json";
import { readTime } from "./timeText";

export interface BreakTotals {
  finalisedSec: number;
  approvedSec: number;
  pendingSec: number;
  unpaidSec: number;
  openStartMs: number | null;
}

// Today's closed break time by outcome, and where the running break (if any) began: the
// earliest open start among the service's periods and the interface's own.
export function breakTotals(periods: readonly unknown[], localOpenStart: string | null): BreakTotals {
  const totals: BreakTotals = { finalisedSec: 0, approvedSec: 0, pendingSec: 0, unpaidSec: 0, openStartMs: null };
  const seen = new Set<string>();
  const opens: number[] = [];
  for (const item of periods) {
    const p = asRecord(item);
    if (!p) continue;
    const id = p.id ?? p.started_at;
    if (id !== undefined && id !== null) {
      if (seen.has(String(id))) continue;
      seen.add(String(id));
    }
    const start = readTime(p.started_at);
    if (p.ended_at === null || p.ended_at === undefined) {
      if (start !== null) opens.push(start);
      continue;
    }
    const end = readTime(p.ended_at);
    const given = asNumber(p.duration_seconds) ?? 0;
    const sec = given > 0 ? given : start !== null && end !== null && end > start ? Math.floor((end - start) / 1000) : 0;
    totals.finalisedSec += sec;
    if (p.final_status === "active") totals.approvedSec += sec;
    else if (p.final_status === "pending") totals.pendingSec += sec;
    else totals.unpaidSec += sec;
  }
  const local = readTime(localOpenStart);
  if (local !== null) opens.push(local);
  totals.openStartMs = opens.length > 0 ? Math.min(...opens) : null;
  return totals;
}
