import { apiClient } from "../api/client";
import { now } from "../lib/clock";
import { dataOf } from "../lib/json";
import { localDateText } from "./timeText";

export const today = (): string => localDateText(now());

const list = (body: unknown): unknown[] => {
  const data = dataOf(body);
  return Array.isArray(data) ? data : [];
};

// A list, or null when the read failed.
const tryList = (path: string, params: Record<string, string>) =>
  apiClient.get(path, { params }).then(
    (res) => list(res.data),
    () => null,
  );
const periodsOf = (date: string) => tryList("/desktop-inactivity/me/periods", { from: date, to: date });
const gapsOf = (date: string) => tryList("/regularization/breaks", { date });
const requestsOf = () => tryList("/regularization/my-requests", {});

// Each read alone: a failure is an empty list.
export const readTodayPeriods = async (date = today()) => (await periodsOf(date)) ?? [];
export const readTodayGaps = async (date = today()) => (await gapsOf(date)) ?? [];
export const readMyRequests = async () => (await requestsOf()) ?? [];

// The three reads of today's list together; `failed` when any of them did, so the list can say
// so instead of showing an empty day.
export async function readTodayBreakInputs(date = today()) {
  const [periods, gaps, requests] = await Promise.all([periodsOf(date), gapsOf(date), requestsOf()]);
  return { periods: periods ?? [], gaps: gaps ?? [], requests: requests ?? [], failed: !periods || !gaps || !requests };
}

// Whether gaps may be claimed; allowed unless the service says otherwise.
export async function readGapClaimsAllowed(): Promise<boolean> {
  try {
    const res = await apiClient.get("/regularization/my-settings");
    const data = dataOf(res.data) as { enabled?: unknown } | undefined;
    return data?.enabled !== false;
  } catch {
    return true;
  }
}

export interface ClaimRequest {
  kind: "idle" | "gap";
  periodId?: unknown;
  gapStart?: string;
  gapEnd?: string;
}

export interface ClaimText {
  reasonCode: string | null; // null when the policy has no break reasons
  reasonLabel: string | null;
  description: string;
}

// A gap's reason in one text: the chosen label, with the description after a dash.
export function composedReason({ reasonCode, reasonLabel, description }: ClaimText): string {
  const text = description.trim();
  if (reasonCode === null || reasonCode === "other" || !reasonLabel) return text;
  return text ? `${reasonLabel} — ${text}` : reasonLabel;
}

export function sendClaim(row: ClaimRequest, claim: ClaimText) {
  if (row.kind === "gap") {
    return apiClient.post("/regularization/request", {
      date: today(),
      requestType: "break",
      breakPeriods: [{ start: row.gapStart, end: row.gapEnd }],
      reason: composedReason(claim),
    });
  }
  const comment = claim.description.trim();
  const body = claim.reasonCode === null ? { periodId: row.periodId, reason: comment } : { periodId: row.periodId, reasonCode: claim.reasonCode, ...(comment ? { comment } : {}) };
  return apiClient.post("/desktop-inactivity/me/requests", body);
}
