// Lock, sleep and wake: away for 10 minutes or more ends the session, backdated to the last
// activity. Events can come late or not at all while the interface is suspended, so a sleep is
// also found from the gap between idle samples, from the wall clock running ahead of the
// monotonic one, and from timer ticks that arrive much too late.
import { monoNow, now } from "../lib/clock";
import { parseServerTime } from "../lib/serverTime";
import { persistent } from "../lib/storage";
import { NATIVE_EVENTS, onNativeEvent, type NativeClockedOut } from "../native/events";
import { readIdleSeconds } from "../native/idle";
import { rendererLog } from "../native/log";
import { bringAppToFront } from "../native/sync";
import { beginClockAction, bumpClockActionGeneration, endClockAction } from "../stores/clockAction";
import { markIdleClockOut, recordLastActive } from "../stores/idleClockOut";
import { useClockStore } from "../stores/useClockStore";
import { useIdleStore } from "../stores/useIdleStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { useInactivityStore } from "../stores/useInactivityStore";
import { automaticClockOutEnded, automaticClockOutRunning, claimAutomaticClockOut, releaseAutomaticClockOut } from "./automaticClockOut";
import { readPresenceState } from "./presence";
import { settleAutomaticClockOut, type SettleTexts } from "./settle";

export const AWAY_MS = 10 * 60 * 1000;
const SMALLEST_BACKDATE_MS = 60 * 1000;
const FURTHEST_BACKDATE_MS = 23 * 3600 * 1000;
const DIVERGENCE_MS = 30 * 1000;
const DIVERGENCE_WINDOW_MS = 60 * 1000;
const SLEEP_GAP_MS = 90 * 1000;
const PENDING_EXPIRY_MS = 60 * 1000;
const RECORD_VALID_MS = 2 * 60 * 1000;
const SAMPLE_FRESH_MS = 60 * 1000;
const SUSPEND_READ_MS = 5000;
export const TICK_MS = 30 * 1000;
const LATE_TICK_MS = 90 * 1000;

type Source = "lock" | "suspend";

interface Sample {
  wall: number;
  perf: number;
  activeAt: number;
  gapBefore: number;
}

interface SleepRecord {
  activeAt: number;
  at: number;
  basis: string;
  confirmedAt: number | null;
}

// Kept for the life of the interface.
let session: { perf: number; wall: number } | null = null;
let sessionCounter = 0;
let lastSample: Sample | null = null;
let pending: SleepRecord | null = null;
let consumed: { record: SleepRecord; at: number } | null = null;
let lastSuspendAt = 0;

export function resetSystemEventsState(): void {
  session = null;
  sessionCounter = 0;
  lastSample = null;
  pending = null;
  consumed = null;
  lastSuspendAt = 0;
}

const iso = (ms: number) => new Date(ms).toISOString();

// The stored last activity, or now.
export function lastActiveAt(): number {
  const n = Number(persistent.get("last_active_at_ms") ?? NaN);
  return Number.isFinite(n) && n > 0 ? n : now();
}

// The earliest time a clock-out may be backdated to: when this interface saw the session start,
// or the session's own start when this page adopted it later (after a reload of the page).
function sessionFloor(): number | null {
  if (!session) return null;
  const seen = now() - Math.max(monoNow() - session.perf, now() - session.wall);
  const start = useClockStore.getState().clockInMs;
  return start !== null && Number.isFinite(start) ? Math.min(seen, start) : seen;
}

function diverged(s: Sample, wall: number, perf: number): boolean {
  return wall - s.wall - (perf - s.perf) > DIVERGENCE_MS && perf - s.perf <= DIVERGENCE_WINDOW_MS;
}

function checkDivergence(wall: number, perf: number): void {
  const s = lastSample;
  if (!s || !diverged(s, wall, perf) || (consumed && consumed.record.at >= s.wall)) return;
  if (pending && pending.at >= s.wall) {
    pending.confirmedAt ??= wall;
  } else {
    pending = {
      activeAt: s.activeAt,
      at: s.wall,
      basis: "last sample before the sleep (clock divergence)",
      confirmedAt: wall,
    };
  }
}

function registerSample(wall: number, activeAt: number): void {
  const perf = monoNow();
  const gap = lastSample ? wall - lastSample.wall : 0;
  checkDivergence(wall, perf);
  if (pending && pending.confirmedAt === null && wall > pending.at) {
    if (gap > SLEEP_GAP_MS) pending.confirmedAt = wall;
    else if (wall - pending.at > PENDING_EXPIRY_MS) pending = null;
  }
  lastSample = { wall, perf, activeAt, gapBefore: gap };
}

// The sleep record that applies at `wall` (at wake and on a late tick), or none.
function consumeSleepRecord(wall: number): SleepRecord | null {
  checkDivergence(wall, monoNow());
  if (pending) {
    const r = pending;
    pending = null;
    const inWindow = r.confirmedAt !== null ? wall - r.confirmedAt <= RECORD_VALID_MS : !lastSample || lastSample.wall <= r.at || wall - r.at <= PENDING_EXPIRY_MS;
    if (inWindow && r.activeAt <= wall) {
      consumed = { record: r, at: wall };
      return r;
    }
  }
  if (consumed && wall - consumed.at <= RECORD_VALID_MS) return consumed.record;
  consumed = null;
  return null;
}

const textsFor = (source: Source): SettleTexts => ({
  succeeded: (task) => `[SystemEvents] ${source} clock-out succeeded — task=${task} stopped, auto clock-in armed`,
  notClosed: (closed) => `[SystemEvents] ${source} clock-out did not close the session (closed=${closed}) — task left running, auto clock-in NOT armed`,
  staleKeepAlive: (task) => `[SystemEvents] ${source}: session was already closed by the stale keep-alive sweep — treated as this app's close (task=${task}), auto clock-in armed`,
  otherAutomaticClose: () => `[SystemEvents] ${source}: session was already closed by another automatic close of this app — keeping its auto clock-in arming`,
  closedElsewhere: (reason, task) => `[SystemEvents] ${source}: session was already closed elsewhere (close_reason=${reason ?? "null"}) — task=${task} stopped, auto clock-in NOT armed`,
});

export function startSystemEvents(): () => void {
  let lockGeneration = 0;
  let lockTimer: ReturnType<typeof setTimeout> | null = null;
  const clock = () => useClockStore.getState();

  const cancelLockTimer = () => {
    if (lockTimer) clearTimeout(lockTimer);
    lockTimer = null;
  };

  const clockOutFor = async (source: Source, anchor: number, again = false): Promise<void> => {
    if (!clock().isClockedIn) return;
    if (clock().foreignSession) {
      rendererLog("info", `[SystemEvents] ${source}: session is active on another device — no clock-out from this computer`);
      return;
    }
    const t0 = now();
    const floor = sessionFloor();
    const at = Math.min(Math.max(anchor, floor ?? -Infinity, t0 - FURTHEST_BACKDATE_MS), t0);
    if (t0 - at < SMALLEST_BACKDATE_MS) {
      rendererLog("info", `[SystemEvents] ${source}: only ${Math.round((t0 - at) / 1000)}s to backdate within this session — no clock-out`);
      return;
    }
    const session = claimAutomaticClockOut("[SystemEvents]", source);
    if (session === null) {
      // The other may leave the session open (refused, failed): then this one still applies.
      if (again) return;
      await automaticClockOutEnded();
      if (!clock().isClockedIn) return;
      rendererLog("info", `[SystemEvents] ${source}: the other clock-out left the session open — trying again`);
      return clockOutFor(source, anchor, true);
    }
    beginClockAction();
    try {
      clock().setWorkedFreeze(at);
      const task = useTaskTimerStore.getState().activeTaskId;
      const idleSeconds = Math.max(0, Math.round((t0 - at) / 1000));
      rendererLog("warn", `[SystemEvents] ${source} → clock-out, idle ${idleSeconds}s (anchor=${iso(anchor)} floor=${floor === null ? "-" : iso(floor)})`);
      let closed = false;
      try {
        closed = await clock().clockOut({ source, reason: source, idleSeconds });
      } catch (err) {
        console.error(`[SystemEvents] ${source} clock-out failed:`, err);
      }
      await settleAutomaticClockOut({ source, anchorMs: at, task, closed, texts: textsFor(source), tag: "[SystemEvents]", session });
      if (!clock().isClockedIn) bringAppToFront();
    } finally {
      releaseAutomaticClockOut();
      endClockAction();
    }
  };

  // The anchor of a lock: the last input before it (never after `before`).
  const lockAnchor = async (before: number): Promise<number> => {
    try {
      return Math.min(before, now() - (await readIdleSeconds()) * 1000);
    } catch {
      return Math.min(before, lastActiveAt());
    }
  };

  const armLockTimer = (anchor: number, afterMs: number) => {
    const floor = sessionFloor();
    if (floor !== null) anchor = Math.max(anchor, floor);
    const counter = sessionCounter;
    lockTimer = setTimeout(() => {
      lockTimer = null;
      if (sessionCounter !== counter) {
        rendererLog("info", "[SystemEvents] lock exceeded grace, but a different session started meanwhile — no clock-out");
        return;
      }
      void clockOutFor("lock", anchor);
    }, afterMs);
    return anchor;
  };

  const onLocked = async () => {
    const generation = ++lockGeneration;
    cancelLockTimer();
    const anchor = await lockAnchor(now());
    if (generation !== lockGeneration) return;
    const armed = armLockTimer(anchor, AWAY_MS);
    rendererLog("info", `[SystemEvents] locked — clock-out in 10 min unless unlocked (anchor=${iso(armed)})`);
  };

  // A lock that began before this page (its page died during it): the native side says since
  // when, and the 10 minutes run from then.
  const takeOverLock = async () => {
    const generation = lockGeneration;
    const state = await readPresenceState();
    const since = state?.locked ? state.lockedAt : null;
    if (typeof since !== "number" || generation !== lockGeneration || lockTimer) return;
    const anchor = await lockAnchor(since);
    if (generation !== lockGeneration || lockTimer || !clock().isClockedIn) return;
    const left = Math.max(0, since + AWAY_MS - now());
    const armed = armLockTimer(anchor, left);
    rendererLog("info", `[SystemEvents] locked since ${iso(since)}, before this page — clock-out in ${Math.round(left / 1000)}s unless unlocked (anchor=${iso(armed)})`);
  };

  const onUnlocked = () => {
    lockGeneration += 1;
    if (lockTimer) {
      cancelLockTimer();
      rendererLog("info", "[SystemEvents] unlocked within grace — pending lock clock-out cancelled");
    }
    if (clock().isClockedIn) clock().setWorkedFreeze(null);
    useIdleStore.getState().setIdle(0);
  };

  const onSuspending = () => {
    lastSuspendAt = now();
    let outcome: string;
    const s = lastSample;
    if (pending?.confirmedAt != null && now() - pending.confirmedAt <= RECORD_VALID_MS) {
      outcome = "kept (sleep already detected)";
    } else {
      pending = null;
      if (s && now() - s.wall <= SAMPLE_FRESH_MS && s.gapBefore <= SLEEP_GAP_MS && !diverged(s, now(), monoNow())) {
        const record: SleepRecord = { activeAt: s.activeAt, at: now(), basis: "idle sample at suspend", confirmedAt: null };
        pending = record;
        const startWall = now();
        const startPerf = monoNow();
        readIdleSeconds().then(
          (idle) => {
            if (pending !== record || now() - startWall > SUSPEND_READ_MS || monoNow() - startPerf > SUSPEND_READ_MS) return;
            record.activeAt = now() - idle * 1000;
            record.basis = "system idle at suspend";
          },
          () => {},
        );
        outcome = `captured (active ${Math.round((now() - s.activeAt) / 1000)}s ago)`;
      } else {
        checkDivergence(now(), monoNow());
        outcome = pending ? "late event — sleep detected from clocks" : "no steady sample — resume will use system idle";
      }
    }
    rendererLog("info", `[SystemEvents] suspending — deferring to resume; pre-sleep activity ${outcome}`);
  };

  const onResumed = async () => {
    const stored = lastActiveAt();
    const record = consumeSleepRecord(now());
    let activity: number;
    let basis: string;
    if (record) {
      activity = record.activeAt;
      basis = record.basis;
    } else {
      try {
        activity = now() - (await readIdleSeconds()) * 1000;
        basis = "system idle after wake";
      } catch {
        activity = stored;
        basis = "last-active fallback";
      }
    }
    const away = Math.round((now() - activity) / 1000);
    if (clock().isClockedIn && away * 1000 >= AWAY_MS) {
      rendererLog("info", `[SystemEvents] resumed — away ${away}s (${basis})`);
      void clockOutFor("suspend", activity);
    } else if (!automaticClockOutRunning() && clock().isClockedIn) {
      clock().setWorkedFreeze(null);
      rendererLog("info", `[SystemEvents] resumed — not away (${away}s, ${basis}), session continues`);
    }
    useIdleStore.getState().setIdle(0);
  };

  const onNativeClockedOut = (payload: NativeClockedOut | null) => {
    bumpClockActionGeneration();
    const at = typeof payload?.clockedOutAt === "string" && payload.clockedOutAt ? payload.clockedOutAt : null;
    rendererLog("info", `[SystemEvents] native watchdog clocked out @ ${at ?? "-"} — auto clock-in armed`);
    const task = payload?.stoppedTaskId;
    if (typeof task === "string" && task) persistent.set("auto_stopped_task_id", task);
    else persistent.remove("auto_stopped_task_id");
    useTaskTimerStore.setState({ activeTaskId: null, activeTimerStart: null });
    const atMs = at ? parseServerTime(at) : now();
    useClockStore.setState({
      isClockedIn: false,
      clockInTime: null,
      clockInMs: null,
      workedFreezeMs: atMs,
      loading: false,
      lateMinutes: null,
      serverClosedNotice: null,
      foreignSession: false,
    });
    markIdleClockOut("idle", atMs);
    void clock().fetchStatus();
    bringAppToFront();
  };

  // Late-tick watchdog.
  let prevTick = now();
  let prevActive = lastActiveAt();
  const onTick = async () => {
    const t = now();
    const lateness = t - prevTick - TICK_MS;
    const previousActive = prevActive;
    prevTick = t;
    prevActive = lastActiveAt();
    if (lateness <= LATE_TICK_MS) return;
    console.log(`[SystemEvents] late tick: gap ${Math.round(lateness / 1000)}s`);
    if (!clock().isClockedIn) return;
    const record = consumeSleepRecord(t);
    if (record && lastSuspendAt >= record.at - PENDING_EXPIRY_MS) {
      if (t - record.activeAt > AWAY_MS) {
        rendererLog("info", `[SystemEvents] late tick (gap ${Math.round(lateness / 1000)}s) after a sleep — away ${Math.round((t - record.activeAt) / 1000)}s (${record.basis}) — clock out`);
        await clockOutFor("suspend", record.activeAt);
      }
      return;
    }
    if (t - previousActive <= AWAY_MS) return;
    // Without a sleep seen at all (no event, clocks that agree) a late tick only says the user was
    // idle, and the company decided idle time ends no session. A sleep found from the clocks is
    // a sleep: the 10-minute rule holds whatever the idle policy.
    if (!record && !useInactivityStore.getState().policy.idleClockOutEnabled) {
      console.log("[SystemEvents] late tick without a reported sleep — idle clock-out is off by policy, no clock-out");
      return;
    }
    let idle: number;
    try {
      idle = await readIdleSeconds();
    } catch {
      idle = Infinity;
    }
    if (idle * 1000 >= AWAY_MS) {
      rendererLog("info", `[SystemEvents] late tick (gap ${Math.round(lateness / 1000)}s) confirmed by system idle — clock out`);
      await clockOutFor("suspend", previousActive);
    } else {
      console.log("[SystemEvents] late tick but machine was active (minimized-window throttle, not sleep) — skipping clock-out");
    }
  };
  const ticker = setInterval(() => void onTick(), TICK_MS);

  // Bookkeeping.
  const sessionStarted = () => {
    recordLastActive(now());
    session = { perf: monoNow(), wall: now() };
    sessionCounter += 1;
    void takeOverLock();
  };
  if (clock().isClockedIn) sessionStarted();
  const unsubscribeClock = useClockStore.subscribe((s, prev) => {
    if (s.isClockedIn === prev.isClockedIn) return;
    if (s.isClockedIn) sessionStarted();
    else session = null;
  });
  const unsubscribeIdle = useIdleStore.subscribe((s, prev) => {
    if (s.lastCheckedAt <= 0) return;
    const activity = s.lastCheckedAt - s.idleSeconds * 1000;
    recordLastActive(activity);
    if (s.lastCheckedAt !== prev.lastCheckedAt) registerSample(s.lastCheckedAt, activity);
  });

  let unlisten: (() => void)[] = [];
  try {
    unlisten = [
      onNativeEvent(NATIVE_EVENTS.locked, () => void onLocked()),
      onNativeEvent(NATIVE_EVENTS.unlocked, onUnlocked),
      onNativeEvent(NATIVE_EVENTS.suspending, onSuspending),
      onNativeEvent(NATIVE_EVENTS.resumed, () => void onResumed()),
      onNativeEvent<NativeClockedOut | null>(NATIVE_EVENTS.nativeClockedOut, onNativeClockedOut),
    ];
  } catch (err) {
    console.error("[SystemEvents] listener setup failed:", err);
  }

  return () => {
    unlisten.forEach((u) => u());
    lockGeneration += 1;
    cancelLockTimer();
    clearInterval(ticker);
    unsubscribeClock();
    unsubscribeIdle();
  };
}
