// Today's breaks as the list shows them: inactivity periods and clock-out gaps, with what was
// asked and decided about each.
import { asNumber, asRecord, asText, type Json } from "../lib/json";
import { asLocalDate, readTime } from "./timeText";

export type Verdict = "active" | "pending" | "rejected" | "inactive";

export interface BreakRow {
  key: string;
  kind: "idle" | "gap";
  fromMs: number;
  toMs: number | null;
  seconds: number;
  verdict: Verdict;
  reason: string | null;
  canAsk: boolean;
  alsoPunchedOut: boolean;
  // What a request for the row needs.
  periodId?: unknown;
  gapStart?: string;
  gapEnd?: string;
}

interface Claim {
  status: string;
  reason: string | null;
}

const PAIRING_OVERLAP = 0.6;
const STRENGTH: Record<Verdict, number> = { active: 3, pending: 2, rejected: 1, inactive: 0 };

export function verdictOf(status: unknown): Verdict {
  if (status === "approved" || status === "active") return "active";
  if (status === "pending") return "pending";
  if (status === "rejected") return "rejected";
  return "inactive";
}

const claimVerdict = (claim: Claim | undefined): Verdict => (claim ? verdictOf(claim.status) : "inactive");
const claimHolds = (claim: Claim | undefined) => claim?.status === "pending" || claim?.status === "approved";
const minuteOf = (ms: number) => Math.round(ms / 60000);

function parsePeriods(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (typeof value !== "string") return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

// Break claims of today's requests by the minute of each claimed start; the first one wins.
export function claimsByMinute(requests: readonly unknown[], today: string): Map<number, Claim> {
  const claims = new Map<number, Claim>();
  for (const item of requests) {
    const r = asRecord(item);
    if (!r || r.request_type !== "break" || asLocalDate(r.date) !== today) continue;
    for (const entry of parsePeriods(r.break_periods)) {
      const start = readTime(asRecord(entry)?.start);
      if (start === null) continue;
      const minute = minuteOf(start);
      if (!claims.has(minute)) claims.set(minute, { status: String(r.status ?? ""), reason: asText(r.reason) });
    }
  }
  return claims;
}

interface Gap {
  start: string;
  end: string;
  from: number;
  to: number;
  seconds: number;
  claim: Claim | undefined;
  paired: boolean;
}

function overlapRatio(aFrom: number, aTo: number, b: Gap): number {
  const overlap = Math.min(aTo, b.to) - Math.max(aFrom, b.from);
  const longer = Math.max(aTo - aFrom, b.to - b.from);
  return overlap > 0 && longer > 0 ? overlap / longer : 0;
}

const seconds = (value: unknown) => Math.max(0, asNumber(value) ?? 0);

export function buildBreakRows(periods: readonly unknown[], gapList: readonly unknown[], requests: readonly unknown[], today: string): BreakRow[] {
  const claims = claimsByMinute(requests, today);
  const gaps: Gap[] = [];
  for (const item of gapList) {
    const g = asRecord(item);
    const start = asText(g?.start);
    const end = asText(g?.end);
    const from = readTime(start);
    const to = readTime(end);
    if (!g || start === null || end === null || from === null || to === null) continue;
    gaps.push({ start, end, from, to, seconds: seconds(g.seconds), claim: claims.get(minuteOf(from)), paired: false });
  }

  const rows: BreakRow[] = [];
  for (const item of periods) {
    const p = asRecord(item);
    const from = readTime(p?.started_at);
    if (!p || from === null) continue;
    const endedAt = readTime(p.ended_at);
    const duration = asNumber(p.duration_seconds) ?? 0;
    const to = endedAt ?? (duration > 0 ? from + duration * 1000 : null);
    let pair: Gap | null = null;
    if (to !== null && to > from) {
      let best = PAIRING_OVERLAP;
      for (const gap of gaps) {
        if (gap.paired) continue;
        const ratio = overlapRatio(from, to, gap);
        if (ratio >= best) {
          best = ratio;
          pair = gap;
        }
      }
      if (pair) pair.paired = true;
    }
    rows.push(periodRow(p, from, endedAt, pair));
  }
  for (const gap of gaps) {
    if (gap.paired) continue;
    rows.push({
      key: `gap:${gap.start}`,
      kind: "gap",
      fromMs: gap.from,
      toMs: gap.to,
      seconds: gap.seconds,
      verdict: claimVerdict(gap.claim),
      reason: gap.claim?.reason ?? null,
      canAsk: !claimHolds(gap.claim),
      alsoPunchedOut: false,
      gapStart: gap.start,
      gapEnd: gap.end,
    });
  }
  return rows.sort((a, b) => b.fromMs - a.fromMs);
}

function periodRow(p: Json, from: number, endedAt: number | null, pair: Gap | null): BreakRow {
  let verdict = verdictOf(p.final_status);
  const paired = claimVerdict(pair?.claim);
  if (STRENGTH[paired] > STRENGTH[verdict]) verdict = paired;
  const status = p.final_status;
  const requested = p.request_status !== undefined && p.request_status !== null && p.request_status !== "";
  return {
    key: `idle:${String(p.id)}`,
    kind: "idle",
    fromMs: from,
    toMs: endedAt,
    seconds: seconds(p.duration_seconds),
    verdict,
    reason: asText(p.request_reason) || pair?.claim?.reason || null,
    canAsk: endedAt !== null && (status === undefined || status === null || status === "inactive") && !requested && !claimHolds(pair?.claim),
    alsoPunchedOut: pair !== null,
    periodId: p.id,
  };
}

// The rows the list shows: one that lasted under a minute (an automatic clock-out followed at
// once by a clock-in) tells the user nothing and has nothing to claim. Totals still count it.
export function shownBreakRows(rows: readonly BreakRow[]): BreakRow[] {
  return rows.filter((r) => r.toMs === null || r.seconds >= 60);
}
