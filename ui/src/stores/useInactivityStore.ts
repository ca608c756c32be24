import { create } from "zustand";
import { apiClient } from "../api/client";
import { now } from "../lib/clock";
import { asRecord, asText, dataOf } from "../lib/json";
import { setIdleClockoutEnabled, setIdleThreshold, setInactiveTracking } from "../native/commands";
import { rendererLog } from "../native/log";
import { currentSession, onSessionBegin, onSessionEnd, sessionEnded, sessionOwner } from "../lib/session";
import { persistent } from "../lib/storage";
import { queuedItems, removeItems } from "../tracking/outbox";
import { queueFor, queueOwner, withItemKey } from "../tracking/queuedUploads";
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
  // given when it opens and kept when it closes: the service stores one period per key
  idempotencyKey?: string;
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
// The service takes periods shorter than the break window only.
const LATEST_END_MS = LONGEST_PERIOD_MS - 1000;
const QUEUE_KEPT = 100;
// What the native side accepts (src/lib/commands.cpp): whole seconds; keep-alives 60-900 s.
const NATIVE_KEEPALIVE_S = { min: 60, max: 900 };
const NATIVE_THRESHOLD_S = { min: SMALLEST_THRESHOLD_S, max: 365 * 86400 };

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

onSessionEnd("inactivity", () => useInactivityStore.getState().reset());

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

// A policy value as the native side takes it: a whole number within its range.
export function nativeSeconds(value: number, range: { min: number; max: number }): number {
  const whole = Number.isFinite(value) ? Math.round(value) : range.min;
  return Math.min(range.max, Math.max(range.min, whole));
}

// Each setting on its own, so one refusal cannot keep the others from the native side.
async function pushSetting(command: string, value: number | boolean, send: () => Promise<unknown>): Promise<void> {
  try {
    await send();
  } catch (err) {
    rendererLog("warn", `[Inactivity] native side refused ${command} ${String(value)}: ${String(err instanceof Error ? err.message : err)}`);
  }
}

export function pushIdleThreshold(seconds: number): Promise<void> {
  const whole = nativeSeconds(seconds, NATIVE_THRESHOLD_S);
  return pushSetting("set_idle_threshold", whole, () => setIdleThreshold(whole));
}

export async function pushIdlePolicy(policy: InactivityPolicy): Promise<void> {
  const keepalive = nativeSeconds(policy.heartbeatIntervalSeconds, NATIVE_KEEPALIVE_S);
  await pushSetting("set_inactive_tracking", keepalive, () => setInactiveTracking(policy.enabled, keepalive));
  await pushIdleThreshold(policy.idleClockOutSeconds);
  await pushSetting("set_idle_clockout_enabled", policy.idleClockOutEnabled, () => setIdleClockoutEnabled(policy.idleClockOutEnabled));
}

export async function fetchInactivityPolicy(): Promise<void> {
  const session = currentSession();
  let policy: InactivityPolicy;
  try {
    const res = await apiClient.get("/desktop-inactivity/me/policy");
    policy = normalizePolicy(dataOf(res.data));
  } catch {
    return;
  }
  if (sessionEnded(session)) return;
  const before = useInactivityStore.getState().policy;
  useInactivityStore.getState().setPolicy(policy);
  if (before.enabled !== policy.enabled || before.timeoutSeconds !== policy.timeoutSeconds || before.idleClockOutEnabled !== policy.idleClockOutEnabled || before.idleClockOutSeconds !== policy.idleClockOutSeconds) {
    rendererLog(
      "info",
      `[Inactivity] policy: inactiveTracking=${policy.enabled} timeout=${policy.timeoutSeconds}s idleClockOut=${policy.idleClockOutEnabled} after=${policy.idleClockOutSeconds}s heartbeat=${policy.heartbeatIntervalSeconds}s`,
    );
  }
  await pushIdlePolicy(policy);
  // The company stopped recording breaks: one open now ends now, and the service is told so.
  if (!policy.enabled && useInactivityStore.getState().open) {
    await closeInactivityPeriod(0);
    return;
  }
  // periods closed before the policy was known (one left open by an earlier run) go out now
  if (useInactivityStore.getState().queue.length) void flushInactivityPeriods();
}

const isoAgo = (idleSeconds: number) => new Date(now() - Math.max(0, idleSeconds) * 1000).toISOString();

// The period the service may still hold open, kept across restarts with the user it belongs to,
// until the service has taken its end.
const UNCLOSED_KEY = "unclosed_inactivity_period";

interface UnclosedPeriod extends InactivityPeriod {
  owner: string;
}

function readUnclosed(): UnclosedPeriod | null {
  try {
    const r = asRecord(JSON.parse(persistent.get(UNCLOSED_KEY) ?? ""));
    const startedAt = asText(r?.startedAt);
    const owner = asText(r?.owner);
    const idempotencyKey = asText(r?.idempotencyKey) ?? undefined;
    return startedAt && owner ? { owner, startedAt, endedAt: asText(r?.endedAt), idempotencyKey } : null;
  } catch {
    return null;
  }
}

function rememberUnclosed(period: InactivityPeriod): void {
  const owner = sessionOwner();
  if (owner) persistent.set(UNCLOSED_KEY, JSON.stringify({ owner, ...period }));
}

function forgetUnclosed(sent: InactivityPeriod[]): void {
  const unclosed = readUnclosed();
  if (unclosed && sent.some((p) => p.startedAt === unclosed.startedAt && p.endedAt !== null)) persistent.remove(UNCLOSED_KEY);
}

// The end the service is given: never before the start, always inside the break window.
function endWithinWindow(startedAt: string, endMs: number): string {
  const start = Date.parse(startedAt);
  return new Date(Math.min(Math.max(endMs, start), start + LATEST_END_MS)).toISOString();
}

export function openInactivityPeriod(idleSeconds: number): void {
  const { open, policy } = useInactivityStore.getState();
  if (open || !policy.enabled) return;
  const period: InactivityPeriod = withItemKey({ startedAt: isoAgo(idleSeconds), endedAt: null });
  useInactivityStore.setState({ open: period });
  rememberUnclosed(period);
  rendererLog("info", `[Inactivity] period opened at ${period.startedAt} (idle ${idleSeconds}s, timeout ${policy.timeoutSeconds}s)`);
  void flushInactivityPeriods();
}

// Closes the open period as ended `idleSeconds` ago, whatever the policy says now, and sends it;
// the service was told it began, so it is always told it ended. Resolves once that upload is done.
export function closeInactivityPeriod(idleSeconds: number): Promise<void> {
  const { open } = useInactivityStore.getState();
  if (!open) return Promise.resolve();
  let endedAt = isoAgo(idleSeconds);
  const ranMs = Date.parse(endedAt) - Date.parse(open.startedAt);
  if (ranMs >= LONGEST_PERIOD_MS) {
    endedAt = endWithinWindow(open.startedAt, Date.parse(endedAt));
    rendererLog("info", `[Inactivity] period ${open.startedAt} ran ${Math.round(ranMs / 60000)} min, past the break window — closed at its last moment, ${endedAt}`);
  } else {
    rendererLog("info", `[Inactivity] period closed ${open.startedAt} → ${endedAt}`);
  }
  const closed = { ...open, endedAt };
  useInactivityStore.setState((s) => ({ open: null, queue: [...s.queue, closed].slice(-QUEUE_KEPT) }));
  rememberUnclosed(closed);
  queueDurably(closed);
  return flushInactivityPeriods();
}

// Signing out: the user is at the computer now, so a period still open ends now.
export function closeOpenPeriodForSignOut(): Promise<void> {
  return closeInactivityPeriod(0);
}

// A period an earlier run (or an expired session, or a page that died) of this user left: one
// that was closed goes out with the next flush; one still open stays open, as the user may still
// be away, and closes as any open period does (the user back, a clock-in, a sign-out).
function queueUnclosedPeriod(owner: string | null): void {
  const unclosed = readUnclosed();
  if (!unclosed || unclosed.owner !== owner) return;
  const { owner: _owner, ...left } = unclosed;
  if (!left.endedAt) {
    useInactivityStore.setState({ open: left });
    rendererLog("info", `[Inactivity] period left open by an earlier run stays open from ${left.startedAt}`);
    return;
  }
  const period = { ...left, endedAt: endWithinWindow(left.startedAt, Date.parse(left.endedAt)) };
  useInactivityStore.setState((s) => ({ queue: [...s.queue, period].slice(-QUEUE_KEPT) }));
  queueDurably(period);
  rendererLog("info", `[Inactivity] period left open by an earlier run closed ${period.startedAt} → ${period.endedAt}`);
}
onSessionBegin(queueUnclosedPeriod);

// Closed periods are also kept in the outbox, keyed by their start, until the service has them.
function queueDurably(period: InactivityPeriod): void {
  void queueFor("periods", period.startedAt, period.startedAt, period, { bound: { max: QUEUE_KEPT, keep: "newest" } });
}

// The periods an earlier run of this user closed and could not send join the queue.
async function loadQueuedPeriods(): Promise<void> {
  const session = currentSession();
  const stored = await queuedItems<InactivityPeriod>("periods", queueOwner());
  if (sessionEnded(session) || stored.length === 0) return;
  useInactivityStore.setState((s) => {
    const known = new Set(s.queue.map((p) => p.startedAt));
    const added = stored.map((e) => e.item).filter((p) => !known.has(p.startedAt));
    const queue = [...added, ...s.queue].sort((a, b) => Date.parse(a.startedAt) - Date.parse(b.startedAt));
    return { queue: queue.slice(-QUEUE_KEPT) };
  });
  void flushInactivityPeriods();
}
onSessionBegin(() => void loadQueuedPeriods());

let flushing: { session: number } | null = null;

// Single flight within a session. What is sent is taken before anything is awaited, so periods
// closed during the upload stay queued, and only the periods sent leave the queue.
export async function flushInactivityPeriods(): Promise<void> {
  const session = currentSession();
  if (flushing?.session === session) return;
  const { queue, policy } = useInactivityStore.getState();
  // Closed periods go out even with the policy off: the service was told they began.
  const open = policy.enabled ? useInactivityStore.getState().open : null;
  if (queue.length === 0 && !open) return;
  const flight = { session };
  flushing = flight;
  const owner = queueOwner();
  try {
    const res = await apiClient.post("/desktop-inactivity/me/periods", {
      periods: open ? [...queue, open] : queue,
    });
    if (sessionEnded(session)) return;
    if (asRecord(dataOf(res.data))?.trackingEnabled === false) {
      useInactivityStore.setState({ queue: [], open: null });
      persistent.remove(UNCLOSED_KEY);
      void queuedItems("periods", owner).then((all) =>
        removeItems(
          "periods",
          owner,
          all.map((e) => e.key),
        ),
      );
    } else {
      const sent = new Set(queue);
      useInactivityStore.setState((s) => ({ queue: s.queue.filter((p) => !sent.has(p)) }));
      forgetUnclosed(queue);
      // the service knows a period by its start, so one sent again after a crash here is harmless
      void removeItems(
        "periods",
        owner,
        queue.map((p) => p.startedAt),
      );
    }
  } catch {
    // sent again by the next flush
  } finally {
    if (flushing === flight) flushing = null;
  }
}

export function resetInactivityFlush(): void {
  flushing = null;
}
