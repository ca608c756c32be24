import { create } from "zustand";
import { apiClient } from "../api/client";
import { now } from "../lib/clock";
import { asRecord, asText, dataOf } from "../lib/json";
import { setIdleClockoutEnabled, setIdleThreshold, setInactiveTracking } from "../native/commands";
import { rendererLog } from "../native/log";
import { numberOr } from "./useDesktopConfigStore";

// The company's inactivity and idle clock-out policy, and the inactivity periods ("breaks").
export interface BreakReason {
  code: string;
  label: string;
}

export interface InactivityPolicy {
  enabled: boolean;
  timeoutSeconds: number;
  heartbeatIntervalSeconds: number;
  idleClockOutEnabled: boolean;
  idleClockOutSeconds: number;
  breakReasons: BreakReason[];
}

export interface InactivityPeriod {
  startedAt: string;
  endedAt: string | null;
}

export const DEFAULT_INACTIVITY_POLICY: InactivityPolicy = {
  enabled: false,
  timeoutSeconds: 600,
  heartbeatIntervalSeconds: 600,
  idleClockOutEnabled: true,
  idleClockOutSeconds: 600,
  breakReasons: [],
};

const DEFAULT_THRESHOLD_S = 600;
const SMALLEST_THRESHOLD_S = 60;
const LONGEST_PERIOD_MS = 4 * 3600 * 1000;
const QUEUE_KEPT = 100;

export interface InactivityState {
  policy: InactivityPolicy;
  loaded: boolean;
  open: InactivityPeriod | null;
  queue: InactivityPeriod[];
  setPolicy(policy: InactivityPolicy): void;
  reset(): void;
}

export const useInactivityStore = create<InactivityState>()((set) => ({
  policy: DEFAULT_INACTIVITY_POLICY,
  loaded: false,
  open: null,
  queue: [],
  setPolicy: (policy) => set({ policy, loaded: true }),
  reset: () => set({ policy: DEFAULT_INACTIVITY_POLICY, loaded: false, open: null, queue: [] }),
}));

// Seconds from a seconds field, else a minutes field × 60 (10 minutes when neither is usable);
// anything below a minute or not finite falls back to 600, never to the smallest value.
function secondsOrMinutes(seconds: unknown, minutes: unknown): number {
  const s = numberOr(seconds, numberOr(minutes, 10) * 60);
  return Number.isFinite(s) && s >= SMALLEST_THRESHOLD_S ? s : DEFAULT_THRESHOLD_S;
}

export function normalizePolicy(data: unknown): InactivityPolicy {
  const d = asRecord(data) ?? {};
  const inactivity = asRecord(d.inactivity) ?? {};
  const idle = asRecord(d.idleClockOut) ?? {};
  const reasons = Array.isArray(inactivity.breakReasons) ? inactivity.breakReasons : [];
  return {
    enabled: inactivity.enabled === true,
    timeoutSeconds: secondsOrMinutes(inactivity.timeoutSeconds, inactivity.timeoutMinutes),
    heartbeatIntervalSeconds: numberOr(asRecord(d.heartbeat)?.intervalSeconds, 600),
    idleClockOutEnabled: idle.enabled !== false,
    idleClockOutSeconds: secondsOrMinutes(idle.thresholdSeconds, idle.thresholdMinutes),
    breakReasons: reasons
      .map((r) => asRecord(r))
      .filter((r) => r !== null && asText(r.code) !== null && asText(r.label) !== null)
      .map((r) => ({ code: r!.code as string, label: r!.label as string }))
      .filter((r) => r.code !== "" && r.label !== "" && r.code !== "other"),
  };
}

// The idle clock-out threshold in effect.
export function idleClockOutThreshold(): number {
  const { loaded, policy } = useInactivityStore.getState();
  if (!loaded) return DEFAULT_THRESHOLD_S;
  const s = policy.idleClockOutSeconds;
  return Number.isFinite(s) && s >= SMALLEST_THRESHOLD_S ? s : DEFAULT_THRESHOLD_S;
}

// One push after another; the first failure ends the sequence.
export async function pushIdlePolicy(policy: InactivityPolicy): Promise<void> {
  try {
    await setInactiveTracking(policy.enabled, policy.heartbeatIntervalSeconds);
    await setIdleThreshold(policy.idleClockOutSeconds);
    await setIdleClockoutEnabled(policy.idleClockOutEnabled);
  } catch {
    // the next successful read pushes again
  }
}

export async function fetchInactivityPolicy(): Promise<void> {
  let policy: InactivityPolicy;
  try {
    const res = await apiClient.get("/desktop-inactivity/me/policy");
    policy = normalizePolicy(dataOf(res.data));
  } catch {
    return;
  }
  const before = useInactivityStore.getState().policy;
  useInactivityStore.getState().setPolicy(policy);
  if (
    before.enabled !== policy.enabled ||
    before.timeoutSeconds !== policy.timeoutSeconds ||
    before.idleClockOutEnabled !== policy.idleClockOutEnabled ||
    before.idleClockOutSeconds !== policy.idleClockOutSeconds
  ) {
    rendererLog(
      "info",
      `[Inactivity] policy: inactiveTracking=${policy.enabled} timeout=${policy.timeoutSeconds}s idleClockOut=${policy.idleClockOutEnabled} after=${policy.idleClockOutSeconds}s heartbeat=${policy.heartbeatIntervalSeconds}s`,
    );
  }
  await pushIdlePolicy(policy);
}

const isoAgo = (idleSeconds: number) => new Date(now() - Math.max(0, idleSeconds) * 1000).toISOString();

export function openInactivityPeriod(idleSeconds: number): void {
  const { open, policy } = useInactivityStore.getState();
  if (open || !policy.enabled) return;
  const period = { startedAt: isoAgo(idleSeconds), endedAt: null };
  useInactivityStore.setState({ open: period });
  rendererLog(
    "info",
    `[Inactivity] period opened at ${period.startedAt} (idle ${idleSeconds}s, timeout ${policy.timeoutSeconds}s)`,
  );
  void flushInactivityPeriods();
}

// Closes the open period as ended `idleSeconds` ago; whatever the policy says now.
export function closeInactivityPeriod(idleSeconds: number): void {
  const { open } = useInactivityStore.getState();
  if (!open) return;
  const endedAt = isoAgo(idleSeconds);
  const ranMs = Date.parse(endedAt) - Date.parse(open.startedAt);
  if (ranMs >= LONGEST_PERIOD_MS) {
    useInactivityStore.setState({ open: null });
    rendererLog(
      "info",
      `[Inactivity] period dropped: ${open.startedAt} ran ${Math.round(ranMs / 60000)} min, past the break window`,
    );
    return;
  }
  useInactivityStore.setState((s) => ({ open: null, queue: [...s.queue, { ...open, endedAt }].slice(-QUEUE_KEPT) }));
  rendererLog("info", `[Inactivity] period closed ${open.startedAt} → ${endedAt}`);
  void flushInactivityPeriods();
}

// Drops the open period without recording it.
export function discardOpenInactivityPeriod(): void {
  useInactivityStore.setState({ open: null });
}

let flushing = false;

// Single flight. What is sent is taken before anything is awaited, so periods closed during the
// upload stay queued, and only the periods sent leave the queue.
export async function flushInactivityPeriods(): Promise<void> {
  if (flushing) return;
  const { queue, open, policy } = useInactivityStore.getState();
  if (!policy.enabled || (queue.length === 0 && !open)) return;
  flushing = true;
  try {
    const res = await apiClient.post("/desktop-inactivity/me/periods", {
      periods: open ? [...queue, open] : queue,
    });
    if (asRecord(dataOf(res.data))?.trackingEnabled === false) {
      useInactivityStore.setState({ queue: [], open: null });
    } else {
      const sent = new Set(queue);
      useInactivityStore.setState((s) => ({ queue: s.queue.filter((p) => !sent.has(p)) }));
    }
  } catch {
    // sent again by the next flush
  } finally {
    flushing = false;
  }
}

export function resetInactivityFlush(): void {
  flushing = false;
}
