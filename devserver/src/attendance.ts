import type { FastifyInstance } from 'fastify';
import type { Ctx } from './context.js';
import { me, sender } from './auth.js';
import { ApiError, badRequest, conflict, forbidden } from './errors.js';
import { nextId, type Employee, type Session, type State, type Tenant } from './state.js';
import { addDays, atLocalTime, compareVersions, hours, iso, localDate, parseInstant, parseLocalDate } from './time.js';

// Close reasons that come from the agent's automatic flows rather than a person pressing a button.
const IDLE_REASONS = new Set(['idle', 'synthetic', 'native_idle']);

export const openSession = (t: Tenant, employeeId: number) => t.sessions.find((s) => s.employeeId === employeeId && s.clockOut === null && !s.abandoned);

export function startSession(state: State, t: Tenant, employeeId: number, at: number, agentId: string | null, source: string): Session {
  const s: Session = { id: nextId(state), employeeId, clockIn: at, clockOut: null, closeReason: null, agentId, source, lastKeepAliveAt: at, abandoned: false, idleSecondsAtClose: null };
  t.sessions.push(s);
  return s;
}

export function endSession(s: Session, at: number, reason: string, idleSeconds: number | null = null) {
  s.clockOut = Math.max(s.clockIn, at);
  s.closeReason = reason;
  s.idleSecondsAtClose = idleSeconds;
}

// The agent sends keep-alives every heartbeat interval, kept to 60..900 s.
export function staleLimitSecs(state: State, t: Tenant): number {
  const fixed = state.settings.staleSecs;
  if (fixed !== null) return fixed;
  const beat = Math.min(900, Math.max(60, Number(t.policy.heartbeat.intervalSeconds) || 300));
  return 3 * beat;
}

// Sessions held by a device whose keep-alives stopped are closed at their last sign of life.
export function sweepStaleSessions(state: State, now: number) {
  for (const t of state.tenants.values()) {
    const limit = staleLimitSecs(state, t) * 1000;
    if (limit <= 0) continue;
    for (const s of t.sessions) {
      if (s.clockOut === null && !s.abandoned && s.agentId !== null && now - s.lastKeepAliveAt > limit) {
        endSession(s, s.lastKeepAliveAt, 'stale_keepalive');
      }
    }
  }
}

const shiftOf = (t: Tenant, e: Employee) => t.shifts.find((s) => s.id === e.shiftId) ?? null;

export function shiftRecord(t: Tenant, e: Employee) {
  const s = shiftOf(t, e);
  return s && { id: s.id, name: s.name, start_time: s.start_time, end_time: s.end_time, break_minutes: s.break_minutes, working_days: s.working_days };
}

function isWorkingDay(t: Tenant, e: Employee, date: string) {
  const shift = shiftOf(t, e);
  const day = parseLocalDate(date)!;
  return !!shift && shift.working_days.includes(new Date(day).getDay()) && !t.holidays.some((h) => h.date === date);
}

function lateness(t: Tenant, e: Employee, date: string, firstClockIn: number | null) {
  const shift = shiftOf(t, e);
  if (!shift || firstClockIn === null || !isWorkingDay(t, e, date)) return { is_late: false, late_by_minutes: 0 };
  const late = Math.floor((firstClockIn - atLocalTime(parseLocalDate(date)!, shift.start_time)) / 60_000);
  return { is_late: late > 0, late_by_minutes: Math.max(0, late) };
}

function regularization(t: Tenant, e: Employee, date: string) {
  const approved = t.regRequests.filter((r) => r.employeeId === e.id && r.date === date && r.status === 'approved');
  let ms = 0;
  for (const r of approved) for (const p of r.break_periods) ms += Math.max(0, (parseInstant(p.end) ?? 0) - (parseInstant(p.start) ?? 0));
  const last =
    approved
      .map((r) => r.approved_at ?? '')
      .sort()
      .pop() || null;
  return { regularized_hours: hours(ms), regularization_last_approved_at: last };
}

// A day's sessions are those begun on it; today also holds a session still open from before
// midnight, which is the one the employee is working in.
const sessionsOn = (t: Tenant, e: Employee, date: string, carried?: Session) => t.sessions.filter((s) => s.employeeId === e.id && (localDate(s.clockIn) === date || s === carried)).sort((a, b) => a.clockIn - b.clockIn);

export function sessionView(s: Session) {
  return { id: s.id, clock_in: iso(s.clockIn), clock_out: s.clockOut === null ? null : iso(s.clockOut), close_reason: s.closeReason, source: s.source, abandoned: s.abandoned };
}

// One day as the service reports it. Worked hours count closed sessions only: the open session's
// time is added by the caller, which knows when it began.
export function dayRecord(t: Tenant, e: Employee, date: string, carried?: Session) {
  const sessions = sessionsOn(t, e, date, carried);
  const reg = regularization(t, e, date);
  const closedMs = sessions.reduce((sum, s) => sum + (s.clockOut === null ? 0 : s.clockOut - s.clockIn), 0);
  const first = sessions[0]?.clockIn ?? null;
  const last = sessions[sessions.length - 1];
  const late = lateness(t, e, date, first);
  return {
    date,
    clock_in: first === null ? null : iso(first),
    clock_out: !last || last.clockOut === null ? null : iso(last.clockOut),
    total_hours: Math.round((hours(closedMs) + reg.regularized_hours) * 100) / 100,
    status: sessions.length === 0 ? (reg.regularized_hours > 0 ? 'present' : 'absent') : late.is_late ? 'late' : 'present',
    ...reg,
    ...late,
    sessions: sessions.map(sessionView),
  };
}

export function todayRecord(t: Tenant, e: Employee, agentId: string | null, now: number) {
  const date = localDate(now);
  const open = openSession(t, e.id);
  // Abandoned: the employee's latest session was left without a clock-out.
  const latest = t.sessions.filter((s) => s.employeeId === e.id).reduce<Session | undefined>((a, s) => (!a || s.clockIn > a.clockIn ? s : a), undefined);
  return {
    ...dayRecord(t, e, date, open),
    session_clock_in: open ? iso(open.clockIn) : null,
    session_id: open?.id ?? null,
    session_owned_elsewhere: !!open && open.agentId !== null && open.agentId !== agentId,
    session_unowned: !!open && open.agentId === null,
    session_abandoned: !!latest?.abandoned,
  };
}

const optionalNumber = { type: 'number' } as const;
const position = { lat: { type: 'number', minimum: -90, maximum: 90 }, lng: { type: 'number', minimum: -180, maximum: 180 } };
const bodySchema = (properties: Record<string, unknown>) => ({ type: ['object', 'null'], properties });

function checkPosition(body: { lat?: number; lng?: number } | undefined) {
  if (body && (body.lat === undefined) !== (body.lng === undefined)) throw badRequest('lat and lng must be sent together');
}

export function registerAttendance(app: FastifyInstance, ctx: Ctx) {
  const A = '/api/v1/attendance';

  app.get(`${A}/me/today`, async (req) => {
    const { tenant, employee, agentId } = me(req);
    return { success: true, data: todayRecord(tenant, employee, agentId, Date.now()) };
  });

  app.get(`${A}/shift`, async (req) => {
    const { tenant, employee } = me(req);
    return { success: true, data: shiftRecord(tenant, employee) };
  });

  app.get(`${A}/me/logs`, async (req) => {
    const { tenant, employee } = me(req);
    const q = req.query as Record<string, unknown>;
    const from = parseLocalDate(q.from);
    const to = parseLocalDate(q.to);
    if (from === null || to === null) throw badRequest('Query "from" and "to" must be dates written YYYY-MM-DD');
    if (to < from) throw badRequest('"to" must not be before "from"');
    if (to - from > 62 * 86_400_000) throw badRequest('A log range spans at most 62 days');
    const shift = shiftOf(tenant, employee);
    const logs = [];
    const schedule = [];
    for (let day = from; day <= to; day = addDays(day, 1)) {
      const date = localDate(day);
      const rec = dayRecord(tenant, employee, date);
      if (rec.sessions.length > 0 || rec.regularized_hours > 0) logs.push(rec);
      schedule.push({
        date,
        isOff: !isWorkingDay(tenant, employee, date),
        startTime: shift?.start_time ?? null,
        endTime: shift?.end_time ?? null,
        breakMinutes: shift?.break_minutes ?? 0,
        shiftName: shift?.name ?? null,
      });
    }
    const holidays = tenant.holidays.filter((h) => h.date >= localDate(from) && h.date <= localDate(to));
    return { success: true, data: { logs, shift_schedule: schedule, holidays } };
  });

  app.post(`${A}/me/clock-in`, { schema: { body: bodySchema(position) } }, async (req) => {
    const { tenant, employee, agentId, appVersion } = me(req);
    const body = (req.body ?? undefined) as { lat?: number; lng?: number } | undefined;
    checkPosition(body);
    const s = ctx.state.settings;
    const fromDesktop = req.auth?.source === 'desktop';
    if (fromDesktop && s.update.minVersion) {
      const details = { currentVersion: appVersion, minVersion: s.update.minVersion };
      const message = s.update.message ?? `This version is no longer supported. Update to ${s.update.minVersion} or later to clock in.`;
      if (!appVersion) throw new ApiError(426, message, 'DESKTOP_VERSION_UNKNOWN', details);
      if (compareVersions(appVersion, s.update.minVersion) < 0) throw new ApiError(426, message, 'DESKTOP_UPDATE_REQUIRED', details);
    }
    if (fromDesktop && !tenant.config.clockInEnabled) {
      throw forbidden('Clocking in from the desktop app is turned off by your time tracking policy.', 'DESKTOP_CLOCK_IN_DISABLED');
    }
    const now = Date.now();
    const existing = openSession(tenant, employee.id);
    ctx.state.received.clockIns.push({ at: iso(now), ...sender(req), body: body ?? null, refused: !!existing });
    if (existing) throw badRequest('Already clocked in', 'ALREADY_CLOCKED_IN', { clock_in: iso(existing.clockIn) });
    const session = startSession(ctx.state, tenant, employee.id, now, agentId, req.auth?.source ?? 'web');
    const rec = dayRecord(tenant, employee, localDate(now));
    return { success: true, data: { id: session.id, clock_in: iso(session.clockIn), clock_out: null, is_late: rec.is_late, late_by_minutes: rec.late_by_minutes } };
  });

  app.post(
    `${A}/me/clock-out`,
    { schema: { body: bodySchema({ idleSeconds: { type: 'number', minimum: 0 }, clockedOutAt: { type: 'string' }, reason: { type: 'string', maxLength: 64 }, ...position }) } },
    async (req, reply) => {
      const { tenant, employee, agentId } = me(req);
      const body = (req.body ?? {}) as { idleSeconds?: number; clockedOutAt?: string; reason?: string; lat?: number; lng?: number };
      checkPosition(body);
      const now = Date.now();
      let at: number | null = null;
      if (body.clockedOutAt !== undefined) {
        at = parseInstant(body.clockedOutAt);
        if (at === null) throw badRequest('clockedOutAt must be an ISO-8601 time');
      }
      const automatic = body.reason !== undefined && body.reason !== 'manual';
      const record = { at: iso(now), ...sender(req), body, outcome: '' };
      ctx.state.received.clockOuts.push(record);
      const session = openSession(tenant, employee.id);
      if (!session) {
        record.outcome = 'not_clocked_in';
        throw badRequest('Not clocked in', 'NOT_CLOCKED_IN');
      }
      const foreign = session.agentId !== agentId;
      if (foreign && (automatic || ctx.state.settings.foreignClockOut === 'all')) {
        record.outcome = 'owned_elsewhere';
        throw conflict('This session is active on another device', 'SESSION_OWNED_BY_OTHER_DEVICE');
      }
      if (automatic && IDLE_REASONS.has(body.reason!) && tenant.policy.inactivity.enabled && tenant.policy.inactivity.keepIdleInSession) {
        record.outcome = 'suppressed';
        return reply.send({ success: true, suppressed: 'inactive_tracking', message: 'Inactivity is recorded as breaks; the session stays open', data: todayRecord(tenant, employee, agentId, now) });
      }
      // Automatic clock-outs are dated back to the last input the agent saw.
      if (at === null) at = automatic && body.idleSeconds !== undefined ? now - body.idleSeconds * 1000 : now;
      endSession(session, Math.min(at, now), body.reason ?? 'manual', body.idleSeconds ?? null);
      record.outcome = 'closed';
      const rec = dayRecord(tenant, employee, localDate(session.clockIn));
      return { success: true, data: { ...sessionView(session), total_hours: rec.total_hours, regularized_hours: rec.regularized_hours } };
    },
  );

  app.post(`${A}/me/keep-alive`, { schema: { body: bodySchema({ idleSeconds: optionalNumber }) } }, async (req) => {
    const { tenant, employee, agentId } = me(req);
    const body = (req.body ?? {}) as { idleSeconds?: number };
    if (body.idleSeconds !== undefined && body.idleSeconds < 0) throw badRequest('idleSeconds must be >= 0');
    const now = Date.now();
    const session = openSession(tenant, employee.id);
    const ownedElsewhere = !!session && session.agentId !== null && session.agentId !== agentId;
    if (session && session.agentId === agentId) session.lastKeepAliveAt = now;
    const data = { clockedIn: !!session, ownedElsewhere, sessionId: session?.id ?? null, serverTime: iso(now) };
    ctx.state.received.keepAlives.push({ at: iso(now), ...sender(req), idleSeconds: body.idleSeconds ?? null, answer: data });
    return { success: true, data };
  });

  app.get(`${A}/me/last-biometric-punch`, async (req) => {
    const { tenant, employee } = me(req);
    const last = tenant.punches.filter((p) => p.employeeId === employee.id).sort((a, b) => b.at - a.at)[0];
    return { success: true, data: last ? { recordTime: iso(last.at), deviceType: last.deviceType, deviceName: last.deviceName } : null };
  });
}
