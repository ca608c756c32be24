// Attendance: today's clock state, the week, and the clock actions. The service calls are in
// attendanceApi.ts, the plain rules in clockLogic.ts.
import { create } from "zustand";
import { now } from "../lib/clock";
import { asNumber, asText, type Json } from "../lib/json";
import { currentSession, onSessionEnd, sessionEnded, type SessionId } from "../lib/session";
import { parseServerTime } from "../lib/serverTime";
import { persistent } from "../lib/storage";
import { rendererLog } from "../native/log";
import { pushClockStatus, pushNativeAuthContext, pushSessionForeign } from "../native/sync";
import { answered, bodyMessage, bodyOf, messageForLog, ownedByOtherDevice, postClockIn, postClockOut, readLogs, readShift, readToday, statusOf, updateRequiredBy, type ClockOutReport } from "./attendanceApi";
import { clockActionGeneration, clockActionInFlight, openClockAction } from "./clockAction";
import {
  ABANDONED_NOTICE,
  NO_SESSION_NOTICE,
  buildWeek,
  describeRequestError,
  describeServerClose,
  hasOpenSession,
  lateMinutesFor,
  openSessionClockIn,
  weekDates,
  type DayPlan,
  type DayRecord,
  type Shift,
} from "./clockLogic";
import { getGeoPosition } from "./geo";
import { clearIdleClockOut, recordLastActive } from "./idleClockOut";
import { rendererKeepAlive } from "./rendererKeepAlive";
import { closeInactivityPeriod, flushInactivityPeriods } from "./useInactivityStore";
import { useTaskTimerStore } from "./useTaskTimerStore";
import { useUpdateRequiredStore } from "./useUpdateRequiredStore";

export type ClockOutSource = "manual" | "idle" | "lock" | "suspend";

export interface ClockOutOptions extends ClockOutReport {
  source?: ClockOutSource;
}

// What a status read found: an open session, none, or nothing usable (failed or discarded).
export type StatusOutcome = "open" | "closed" | null;

interface Attendance {
  isClockedIn: boolean;
  clockInTime: string | null;
  clockInMs: number | null;
  firstClockInMs: number | null;
  todayHours: number;
  todayRegularizedHours: number;
  workedFreezeMs: number | null;
  loading: boolean;
  lateMinutes: number | null;
  shift: Shift | null;
  weeklyStats: DayRecord[];
  weekSchedule: DayPlan[];
  error: string | null;
  serverClosedNotice: string | null;
  foreignSession: boolean;
}

export interface ClockState extends Attendance {
  liveElapsedSec: number;
  fetchStatus(): Promise<StatusOutcome>;
  fetchShiftAndStats(): Promise<void>;
  clockIn(): Promise<void>;
  clockOut(options?: ClockOutOptions): Promise<boolean>;
  dismissServerClosedNotice(): void;
  markSessionRefusedHere(): void;
  setWorkedFreeze(ms: number | null): void;
  resetAttendance(): void;
}

const initialAttendance: Attendance = {
  isClockedIn: false,
  clockInTime: null,
  clockInMs: null,
  firstClockInMs: null,
  todayHours: 0,
  todayRegularizedHours: 0,
  workedFreezeMs: null,
  loading: false,
  lateMinutes: null,
  shift: null,
  weeklyStats: [],
  weekSchedule: [],
  error: null,
  serverClosedNotice: null,
  foreignSession: false,
};

// Module state of the attendance flows.
let alreadyClosedReason: string | null = null;
let refusedHereClockIn: string | null = null;

export function takeAlreadyClosedReason(): string | null {
  const reason = alreadyClosedReason;
  alreadyClosedReason = null;
  return reason;
}

// Runs `listener` after every status read the service answered (the status refresh others ride
// on); returns its removal.
const statusReadListeners = new Set<() => void>();
export function onStatusRead(listener: () => void): () => void {
  statusReadListeners.add(listener);
  return () => statusReadListeners.delete(listener);
}

export function resetClockModuleState(): void {
  alreadyClosedReason = null;
  refusedHereClockIn = null;
}

export const useClockStore = create<ClockState>()((set, get) => {
  async function fetchStatus(): Promise<StatusOutcome> {
    const generation = clockActionGeneration();
    const session = currentSession();
    let record: Json | null;
    try {
      record = await readToday();
    } catch {
      return null;
    }
    if (sessionEnded(session)) return null;
    statusReadListeners.forEach((listener) => listener());
    if (generation !== clockActionGeneration()) {
      console.log("[fetchStatus] discarding a status read that straddled a local clock action");
      return null;
    }
    const before = get();
    const openClockIn = openSessionClockIn(record);
    if (record && hasOpenSession(record) && openClockIn) {
      const firstClockInMs = parseServerTime(asText(record.clock_in));
      const sameRefused = record.session_unowned === true && refusedHereClockIn === openClockIn;
      if (!sameRefused) refusedHereClockIn = null;
      const foreignSession = record.session_owned_elsewhere === true || sameRefused;
      set({
        isClockedIn: true,
        clockInTime: openClockIn,
        clockInMs: parseServerTime(openClockIn),
        firstClockInMs,
        lateMinutes: lateMinutesFor(record, before.shift, firstClockInMs),
        todayHours: asNumber(record.total_hours) ?? 0,
        todayRegularizedHours: asNumber(record.regularized_hours) ?? 0,
        foreignSession,
        ...(before.isClockedIn ? {} : { serverClosedNotice: null }),
      });
      if (!before.isClockedIn) {
        rendererLog("info", `fetchStatus: server reports an open session (clock_in=${openClockIn}) — adopting it`);
      }
      if (foreignSession !== before.foreignSession) {
        rendererLog("warn", `fetchStatus: session_owned_elsewhere=${foreignSession} — idle/lock corrections ${foreignSession ? "paused" : "resumed"} on this computer`);
      }
      pushClockStatus(true);
      pushSessionForeign(foreignSession);
      pushNativeAuthContext();
      void rendererKeepAlive(foreignSession);
      return "open";
    }

    let notice: { text: string; reason: string | null } | null = null;
    if (before.isClockedIn && !before.loading && !clockActionInFlight()) {
      notice = record && (record.session_abandoned === true || (record.clock_in && !record.clock_out)) ? { text: ABANDONED_NOTICE, reason: "abandoned" } : describeServerClose(record?.sessions);
    }
    set({
      isClockedIn: false,
      clockInTime: null,
      clockInMs: null,
      todayHours: asNumber(record?.total_hours) ?? 0,
      foreignSession: false,
      ...(notice ? { serverClosedNotice: notice.text } : {}),
    });
    if (notice) {
      clearIdleClockOut();
      rendererLog("warn", `fetchStatus: session closed outside this app (close_reason=${notice.reason ?? "null"}) — "${notice.text}"; auto clock-in not armed`);
    }
    pushClockStatus(false);
    pushSessionForeign(false);
    if (useTaskTimerStore.getState().activeTaskId) void useTaskTimerStore.getState().fetchActiveTimer();
    return "closed";
  }

  async function fetchShiftAndStats(): Promise<void> {
    const session = currentSession();
    try {
      const shift = await readShift();
      if (sessionEnded(session)) return;
      set({ shift });
      const dates = weekDates(now());
      const logs = await readLogs(dates[0], dates[6]);
      if (sessionEnded(session)) return;
      set(buildWeek(dates, logs, shift));
    } catch {
      // the store keeps what it had
    }
  }

  async function clockIn(): Promise<void> {
    set({ loading: true, error: null });
    const endAction = openClockAction();
    const session = currentSession();
    try {
      const pos = await getGeoPosition();
      if (sessionEnded(session)) return;
      console.log("[clockIn] pos=", pos);
      rendererLog("info", "clockIn: requesting");
      let data;
      try {
        data = await postClockIn(pos);
      } catch (err) {
        if (sessionEnded(session)) throw err;
        await clockInFailed(err, endAction);
        return;
      }
      if (sessionEnded(session)) {
        rendererLog("warn", "clockIn: answer arrived after the session ended — dropped");
        return;
      }
      const clockInTime = asText(data?.clock_in) || new Date(now()).toISOString();
      const firstClockInMs = parseServerTime(clockInTime);
      set({
        isClockedIn: true,
        clockInTime,
        clockInMs: now(),
        firstClockInMs,
        workedFreezeMs: null,
        loading: false,
        lateMinutes: lateMinutesFor(data, get().shift, firstClockInMs),
        serverClosedNotice: null,
        foreignSession: false,
      });
      pushClockStatus(true);
      pushSessionForeign(false);
      pushNativeAuthContext();
      persistent.remove("auto_stopped_task_id");
      clearIdleClockOut();
      recordLastActive(now());
      closeInactivityPeriod(0);
      rendererLog("info", `clockIn: session open (server clock_in=${clockInTime})`);
      endAction();
      void fetchStatus();
      void fetchShiftAndStats();
    } finally {
      endAction();
      if (!sessionEnded(session) && get().loading) set({ loading: false });
    }
  }

  async function clockInFailed(err: unknown, endAction: () => void): Promise<void> {
    console.error("[clockIn] failed", statusOf(err), bodyOf(err), err instanceof Error ? err.message : err);
    if (bodyMessage(err) === "Already clocked in") {
      set({ isClockedIn: true, loading: false, error: null, serverClosedNotice: null });
      pushClockStatus(true);
      clearIdleClockOut();
      recordLastActive(now());
      rendererLog("info", "clockIn: server says already clocked in — adopting the open session");
      endAction();
      void fetchStatus();
      return;
    }
    if (!answered(err)) {
      const session = currentSession();
      const outcome = await fetchStatus();
      if (sessionEnded(session)) throw err;
      if (outcome === "open") {
        set({ loading: false, error: null, serverClosedNotice: null });
        clearIdleClockOut();
        recordLastActive(now());
        rendererLog("info", "clockIn: request failed in transit but the session is open — adopting it");
        return;
      }
    }
    const required = updateRequiredBy(err);
    if (required) {
      rendererLog("error", `clockIn: refused — app version ${required.currentVersion || "-"} is below the required ${required.minVersion || "-"}`);
      useUpdateRequiredStore.getState().setRequired(required);
      set({ loading: false, error: null });
      throw err;
    }
    rendererLog("error", `clockIn: failed (status=${statusOf(err)} message=${messageForLog(err)})`);
    set({ loading: false, error: describeRequestError(err, "Clock-in failed") });
    throw err;
  }

  async function clockOut(options: ClockOutOptions = {}): Promise<boolean> {
    set({ loading: true, error: null });
    const source = options.source ?? "manual";
    alreadyClosedReason = null;
    const endAction = openClockAction();
    const session = currentSession();
    const suffix = `source=${source} reason=${options.reason ?? "-"} idleSeconds=${options.idleSeconds ?? "-"}`;
    try {
      const pos = await getGeoPosition();
      if (sessionEnded(session)) return false;
      console.log("[clockOut] pos=", pos);
      rendererLog("info", `clockOut: requesting (${suffix})`);
      let answer;
      try {
        answer = await postClockOut(options, pos);
      } catch (err) {
        if (sessionEnded(session)) throw err;
        return await clockOutFailed(err, endAction, suffix, session);
      }
      if (sessionEnded(session)) {
        rendererLog("warn", `clockOut: answer arrived after the session ended — dropped (${suffix})`);
        return false;
      }
      if (answer.refusedByPolicy) {
        rendererLog("info", `clockOut: refused by Desktop App Policy — inactivity does not clock out (${suffix})`);
        set({ loading: false, error: null });
        return false;
      }
      // A manual clock-out is made at the keyboard: a period still open ends now.
      if (source === "manual") await closeInactivityPeriod(0);
      await flushInactivityPeriods().catch(() => {});
      if (sessionEnded(session)) return false;
      const data = answer.data;
      const totalHours = asNumber(data?.total_hours);
      set({
        isClockedIn: false,
        clockInTime: null,
        clockInMs: null,
        todayHours: totalHours ?? get().todayHours,
        todayRegularizedHours: asNumber(data?.regularized_hours) ?? get().todayRegularizedHours,
        loading: false,
        lateMinutes: null,
        foreignSession: false,
      });
      pushClockStatus(false);
      pushSessionForeign(false);
      persistent.set("last_clock_out_source", source);
      if (source === "manual") persistent.remove("auto_stopped_task_id");
      rendererLog("info", `clockOut: closed (${suffix}) total_hours=${totalHours ?? "-"}`);
      endAction();
      void fetchShiftAndStats();
      return true;
    } finally {
      endAction();
      if (!sessionEnded(session) && get().loading) set({ loading: false });
    }
  }

  async function clockOutFailed(err: unknown, endAction: () => void, suffix: string, session: SessionId): Promise<boolean> {
    console.error("[clockOut] failed", statusOf(err), bodyOf(err), err instanceof Error ? err.message : err);
    if (ownedByOtherDevice(err)) {
      rendererLog("warn", `clockOut: refused — session is active on another device (${suffix})`);
      set({ loading: false, error: null });
      get().markSessionRefusedHere();
      endAction();
      await fetchStatus();
      throw err;
    }
    if (bodyMessage(err) === "Not clocked in") {
      rendererLog("warn", `clockOut: server says not clocked in — already closed elsewhere (${suffix})`);
      set({
        isClockedIn: false,
        clockInTime: null,
        clockInMs: null,
        lateMinutes: null,
        loading: false,
        error: null,
        foreignSession: false,
      });
      pushClockStatus(false);
      pushSessionForeign(false);
      let newSession = false;
      try {
        const record = await readToday();
        // a slow answer of a session that ended meanwhile says nothing to the next one
        if (sessionEnded(session)) return false;
        if (hasOpenSession(record)) {
          newSession = true;
          endAction();
          rendererLog("info", "clockOut: a new session is open on the server — adopting it");
          await fetchStatus();
        } else {
          const closed = describeServerClose(record?.sessions);
          alreadyClosedReason = closed.reason;
          set({ todayHours: asNumber(record?.total_hours) ?? 0, serverClosedNotice: closed.text });
          rendererLog("warn", `clockOut: session was already closed (close_reason=${closed.reason ?? "null"}) — "${closed.text}"`);
        }
      } catch (readErr) {
        if (sessionEnded(session)) return false;
        set({ serverClosedNotice: NO_SESSION_NOTICE });
        rendererLog("warn", `clockOut: status read after "Not clocked in" failed (status=${statusOf(readErr)}) — close reason unknown`);
      }
      endAction();
      if (!newSession) void fetchShiftAndStats();
      return false;
    }
    if (!answered(err)) {
      if ((await fetchStatus()) === "closed") {
        set({ loading: false, error: null });
        rendererLog("warn", `clockOut: request failed in transit but the session is closed — treating as closed (${suffix})`);
        return true;
      }
    }
    rendererLog("error", `clockOut: failed (${suffix}) status=${statusOf(err)} message=${messageForLog(err)}`);
    set({ loading: false, error: describeRequestError(err, "Clock-out failed") });
    throw err;
  }

  return {
    ...initialAttendance,
    liveElapsedSec: 0,
    fetchStatus,
    fetchShiftAndStats,
    clockIn,
    clockOut,
    dismissServerClosedNotice: () => set({ serverClosedNotice: null }),
    markSessionRefusedHere: () => {
      refusedHereClockIn = get().clockInTime;
      set({ foreignSession: true });
      pushSessionForeign(true);
    },
    setWorkedFreeze: (ms) => set({ workedFreezeMs: ms }),
    resetAttendance: () => {
      resetClockModuleState();
      set({ ...initialAttendance });
    },
  };
});

onSessionEnd("clock", () => useClockStore.getState().resetAttendance());
