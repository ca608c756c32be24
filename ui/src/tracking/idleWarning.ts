// The idle poll, the warning countdown and the automatic clock-out it ends in.
import { create } from "zustand";
import { now } from "../lib/clock";
import { persistent } from "../lib/storage";
import { readIdleSeconds, readIdleState } from "../native/idle";
import { NATIVE_EVENTS, onNativeEvent, type NativePresenceConfirmed } from "../native/events";
import { rendererLog } from "../native/log";
import { bringAppToFront } from "../native/sync";
import { beginClockAction, endClockAction } from "../stores/clockAction";
import { useClockStore } from "../stores/useClockStore";
import { useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { useIdleIntegrityStore } from "../stores/useIdleIntegrityStore";
import { useIdleStore } from "../stores/useIdleStore";
import { closeInactivityPeriod, idleClockOutThreshold, openInactivityPeriod, pushIdleThreshold, useInactivityStore } from "../stores/useInactivityStore";
import { usePendingTaskTitleStore } from "../stores/usePendingTaskTitleStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { confirmPresence, inWarmup, readPresenceState, startWarmup, suppressNativeAutoClockout } from "./presence";
import { claimAutomaticClockOut, releaseAutomaticClockOut } from "./automaticClockOut";
import { settleAutomaticClockOut, type SettleTexts } from "./settle";

export const POLL_MS = 5000;
export const COUNTDOWN_S = 60;
const BACK_AT_KEYBOARD_S = 30;
const ACTIVE_S = 5;
const DISMISSAL_HOLD_MS = 10 * 60 * 1000;
const SYNTHETIC_SNOOZE_MS = 5 * 60 * 1000;
// A countdown whose page died goes on in the next page, up to a minute past its end (by then the
// native backstop has acted, if nobody answered).
const RESUME_LATE_MS = 60 * 1000;

export type WarningMode = "idle" | "synthetic";

// The warning outlives its page: the countdown under way or the dismissal hold, while clocked in.
const RECORD_KEY = "idle_warning";
interface WarningRecord {
  mode: WarningMode;
  endsAt: number | null;
  dismissedAt: number | null;
}

function readRecord(): WarningRecord | null {
  try {
    const r = JSON.parse(persistent.get(RECORD_KEY) ?? "null") as Partial<WarningRecord> | null;
    if (!r || (r.mode !== "idle" && r.mode !== "synthetic")) return null;
    const time = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
    return { mode: r.mode, endsAt: time(r.endsAt), dismissedAt: time(r.dismissedAt) };
  } catch {
    return null;
  }
}

function writeRecord(record: WarningRecord | null): void {
  if (record && (record.endsAt !== null || record.dismissedAt !== null)) persistent.set(RECORD_KEY, JSON.stringify(record));
  else persistent.remove(RECORD_KEY);
}

// Minutes of the threshold; a threshold that is no whole number of minutes shows one decimal.
export function thresholdMinutes(seconds: number): string {
  return String(Math.round((seconds / 60) * 10) / 10);
}

// The text above the countdown, in the dialog and in its notification.
export function warningText(mode: WarningMode): string {
  return mode === "idle"
    ? `No system activity detected for ${thresholdMinutes(idleClockOutThreshold())} minutes. You'll be automatically clocked out in:`
    : "We couldn't confirm genuine activity at this device. You'll be automatically clocked out in:";
}

// What the dialog shows.
export const useIdleWarningStore = create<{ visible: boolean; mode: WarningMode; remaining: number }>()(() => ({
  visible: false,
  mode: "idle",
  remaining: COUNTDOWN_S,
}));

const IDLE_TEXTS: SettleTexts = {
  succeeded: (task) => `[IdleWarning] auto clock-out succeeded — task=${task} stopped, auto clock-in armed`,
  notClosed: (closed) => `[IdleWarning] auto clock-out did not close the session (closed=${closed}) — task left running, auto clock-in NOT armed`,
  staleKeepAlive: (task) => `[IdleWarning] session was already closed by the stale keep-alive sweep — treated as this app's close (task=${task}), auto clock-in armed`,
  otherAutomaticClose: () => "[IdleWarning] session was already closed by another automatic close of this app — keeping its auto clock-in arming",
  closedElsewhere: (reason, task) => `[IdleWarning] session was already closed elsewhere (close_reason=${reason ?? "null"}) — task=${task} stopped, auto clock-in NOT armed`,
};

export interface IdleWarningControls {
  stop(): void;
  imHere(): void;
  awayBecause(title: "[Call]" | "[Meeting]"): void;
  onBreak(): void;
}

let controls: IdleWarningControls | null = null;

// The dialog's buttons reach the running warning through these.
export function idleWarningControls(): IdleWarningControls | null {
  return controls;
}

export function startIdleWarning(): IdleWarningControls {
  let pollTimer: ReturnType<typeof setInterval> | null = null;
  let pollRun: { cancelled: boolean } | null = null;
  let countdown: ReturnType<typeof setInterval> | null = null;
  let countdownRun = 0;
  let inProgress = false;
  let dismissedAt: number | null = null;
  let held = false;
  let mode: WarningMode = "idle";
  let remaining = COUNTDOWN_S;
  let endsAt = 0;

  const show = (patch: Partial<{ visible: boolean; mode: WarningMode; remaining: number }>) => useIdleWarningStore.setState(patch);

  const stopCountdown = () => {
    if (countdown) clearInterval(countdown);
    countdown = null;
    countdownRun += 1;
  };

  // Only a session still open has a warning to keep.
  const remember = () => {
    if (!useClockStore.getState().isClockedIn) return writeRecord(null);
    writeRecord({ mode, endsAt: countdown ? endsAt : null, dismissedAt: countdown ? null : dismissedAt });
  };

  const holdFrom = (at: number) => {
    if (now() - at <= DISMISSAL_HOLD_MS) dismissedAt = Math.max(dismissedAt ?? 0, at);
  };

  const dismiss = (confirmed: boolean) => {
    show({ visible: false, remaining: COUNTDOWN_S });
    remaining = COUNTDOWN_S;
    dismissedAt = now();
    inProgress = false;
    stopCountdown();
    remember();
    if (confirmed && mode === "idle") confirmPresence();
    if (mode === "synthetic") useIdleIntegrityStore.getState().snooze(now() + SYNTHETIC_SNOOZE_MS);
    else useIdleIntegrityStore.getState().clearSuspected();
  };

  const autoClockOut = async () => {
    if (inProgress) return;
    const clock = useClockStore.getState();
    if (!clock.isClockedIn) {
      dismiss(false);
      return;
    }
    const session = claimAutomaticClockOut("[IdleWarning]", mode === "synthetic" ? "synthetic" : "idle");
    if (session === null) {
      dismiss(false);
      return;
    }
    inProgress = true;
    beginClockAction();
    stopCountdown();
    try {
      let idleSeconds: number | undefined;
      if (mode === "synthetic") {
        const since = useIdleIntegrityStore.getState().frozenSinceMs;
        if (since) idleSeconds = Math.round((now() - since) / 1000);
      } else {
        try {
          idleSeconds = Math.round(await readIdleSeconds());
        } catch {
          idleSeconds = undefined;
        }
      }
      const anchorMs = idleSeconds ? now() - idleSeconds * 1000 : now();
      useClockStore.getState().setWorkedFreeze(anchorMs);
      rendererLog("warn", `[IdleWarning] auto clock-out: mode=${mode} idleSeconds=${idleSeconds ?? "-"}`);
      const task = useTaskTimerStore.getState().activeTaskId;
      let closed = false;
      try {
        closed = await useClockStore.getState().clockOut({ source: "idle", idleSeconds, reason: mode });
      } catch (err) {
        console.error("[IdleWarning] clock-out failed:", err);
      }
      await settleAutomaticClockOut({ source: "idle", anchorMs, task, closed, texts: IDLE_TEXTS, tag: "[IdleWarning]", session });
      useIdleIntegrityStore.getState().clearSuspected();
      useClockStore.setState({ loading: false });
    } finally {
      inProgress = false;
      endClockAction();
      releaseAutomaticClockOut();
    }
    dismiss(false);
    if (!useClockStore.getState().foreignSession) bringAppToFront();
  };

  const tick = async (run: number) => {
    suppressNativeAutoClockout();
    try {
      const reading = await readIdleState();
      if (run !== countdownRun) return;
      useIdleStore.getState().setIdle(reading.idleSeconds);
      const idle = reading.idleSeconds;
      if (useClockStore.getState().foreignSession) {
        rendererLog("warn", "[IdleWarning] countdown cancelled: session active on another device");
        dismiss(false);
        return;
      }
      if (mode === "synthetic" && !useIdleIntegrityStore.getState().syntheticSuspected) {
        rendererLog("info", "[IdleWarning] countdown cancelled: synthetic-presence verdict cleared");
        dismiss(false);
        return;
      }
      if (mode === "idle" && idle < BACK_AT_KEYBOARD_S) {
        rendererLog("info", `[IdleWarning] countdown cancelled: user active (idle ${idle}s)`);
        dismiss(false);
        return;
      }
    } catch {
      if (run !== countdownRun) return;
    }
    remaining = Math.max(0, remaining - 1);
    show({ remaining });
    if (remaining === 0) {
      stopCountdown();
      void autoClockOut();
    }
  };

  const runCountdown = (next: WarningMode, seconds: number) => {
    mode = next;
    suppressNativeAutoClockout();
    remaining = seconds;
    endsAt = now() + seconds * 1000;
    show({ visible: true, mode, remaining });
    bringAppToFront();
    stopCountdown();
    const run = countdownRun;
    countdown = setInterval(() => void tick(run), 1000);
    remember();
  };

  const startWarning = (next: WarningMode, idle: number, hookState: string) => {
    const reason = useIdleIntegrityStore.getState().reason;
    rendererLog("warn", `[IdleWarning] warning started: mode=${next} idle=${idle}s hook=${hookState} synthetic_reason=${reason ?? "-"}`);
    runCountdown(next, COUNTDOWN_S);
  };

  // What the page before this one left: its countdown goes on, its hold holds; and an "I'm Here"
  // answered while no page was there (the native notification) holds as if answered here.
  const takeOver = (run: { cancelled: boolean }) => {
    const saved = readRecord();
    if (saved?.endsAt != null && now() < saved.endsAt + RESUME_LATE_MS) {
      const seconds = Math.min(COUNTDOWN_S, Math.max(0, Math.ceil((saved.endsAt - now()) / 1000)));
      rendererLog("warn", `[IdleWarning] countdown taken over from the page before: mode=${saved.mode} remaining=${seconds}s`);
      runCountdown(saved.mode, seconds);
    } else if (saved?.dismissedAt != null) {
      holdFrom(saved.dismissedAt);
    }
    void readPresenceState().then((state) => {
      const at = state?.presenceConfirmedAt;
      if (run.cancelled || typeof at !== "number" || countdown || inProgress) return;
      holdFrom(at);
      remember();
    });
  };

  const poll = async (run: { cancelled: boolean }) => {
    if (countdown || inProgress) return;
    try {
      const reading = await readIdleState();
      if (run.cancelled || countdown || inProgress) return;
      const idle = reading.idleSeconds;
      useIdleStore.getState().setIdle(idle);
      if (dismissedAt !== null && (idle < ACTIVE_S || now() - dismissedAt > DISMISSAL_HOLD_MS)) {
        dismissedAt = null;
        remember();
      }
      if (inWarmup()) return;
      if (useClockStore.getState().foreignSession) {
        if (!held) {
          held = true;
          rendererLog("warn", `[IdleWarning] idle warnings held: session active on another device (idle ${idle}s)`);
        }
        return;
      }
      if (held) {
        held = false;
        rendererLog("info", "[IdleWarning] idle warnings resumed (was: session active on another device)");
      }
      const { policy, open } = useInactivityStore.getState();
      if (policy.enabled) {
        if (idle >= policy.timeoutSeconds && !open) openInactivityPeriod(idle);
        else if (open && idle < BACK_AT_KEYBOARD_S) closeInactivityPeriod(idle);
      }
      const idleTrigger = policy.idleClockOutEnabled && idle >= idleClockOutThreshold();
      const integrity = useIdleIntegrityStore.getState();
      const integrityOn = useDesktopConfigStore.getState().config.idleIntegrity.enabled;
      if (integrity.syntheticSuspected && !integrityOn) {
        console.warn("[idle-integrity] verdict SET but policy toggle OFF — not acting");
      }
      const syntheticTrigger = integrityOn && integrity.syntheticSuspected;
      if ((idleTrigger || syntheticTrigger) && dismissedAt === null) {
        startWarning(idleTrigger ? "idle" : "synthetic", idle, reading.hookState);
      }
    } catch (err) {
      console.error("[IdleCheck] error:", err);
    }
  };

  const startPolling = () => {
    stopPolling();
    startWarmup();
    dismissedAt = null;
    const run = { cancelled: false };
    pollRun = run;
    takeOver(run);
    void poll(run);
    pollTimer = setInterval(() => void poll(run), POLL_MS);
  };

  function stopPolling() {
    if (pollRun) pollRun.cancelled = true;
    pollRun = null;
    if (pollTimer) clearInterval(pollTimer);
    pollTimer = null;
  }

  const clockedOut = () => {
    stopPolling();
    useIdleStore.getState().setIdle(0);
    if (inProgress) return;
    stopCountdown();
    remaining = COUNTDOWN_S;
    show({ visible: false, remaining: COUNTDOWN_S });
    useIdleIntegrityStore.getState().clearSuspected();
    writeRecord(null);
  };

  // The native side holds the threshold in effect: 600 before the first policy read.
  const pushThreshold = () => void pushIdleThreshold(idleClockOutThreshold());
  pushThreshold();
  const unsubscribePolicy = useInactivityStore.subscribe((s, prev) => {
    if (s.policy.idleClockOutSeconds !== prev.policy.idleClockOutSeconds) pushThreshold();
  });

  const unsubscribeClock = useClockStore.subscribe((s, prev) => {
    if (s.isClockedIn === prev.isClockedIn) return;
    if (s.isClockedIn) startPolling();
    else clockedOut();
  });
  if (useClockStore.getState().isClockedIn) startPolling();

  const unlisten = [
    onNativeEvent(NATIVE_EVENTS.sessionForeign, () => {
      rendererLog("warn", "[IdleWarning] native: idle correction refused for this session (another device / not seen here) — refreshing status");
      useClockStore.getState().markSessionRefusedHere();
      void useClockStore.getState().fetchStatus();
    }),
    // "I'm Here" in the native waker's notification: the same answer as the dialog's.
    onNativeEvent<NativePresenceConfirmed | null>(NATIVE_EVENTS.presenceConfirmed, (payload) => {
      if (inProgress) return;
      rendererLog("info", `[IdleWarning] "I'm Here" answered in the desktop notification — no new warning for 10 minutes unless active`);
      if (countdown) dismiss(false);
      holdFrom(typeof payload?.at === "number" ? payload.at : now());
      remember();
    }),
    onNativeEvent(NATIVE_EVENTS.serverClosed, () => {
      rendererLog("warn", "[IdleWarning] native: keep-alive found the session closed server-side — refreshing status");
      void useClockStore.getState().fetchStatus();
    }),
  ];

  const own: IdleWarningControls = {
    stop: () => {
      stopPolling();
      stopCountdown();
      unsubscribeClock();
      unsubscribePolicy();
      unlisten.forEach((u) => u());
      show({ visible: false, remaining: COUNTDOWN_S });
      writeRecord(null);
      if (controls === own) controls = null;
    },
    imHere: () => dismiss(true),
    awayBecause: (title) => {
      usePendingTaskTitleStore.getState().setPendingTitle(title);
      dismiss(true);
    },
    onBreak: () => void autoClockOut(),
  };
  controls = own;
  return own;
}
