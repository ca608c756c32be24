import type { FastifyInstance } from 'fastify';
import type { Ctx } from './context.js';
import { me, sender } from './auth.js';
import { badRequest, forbidden, notFound } from './errors.js';
import { nextId, type Employee, type InactivityPeriod, type Tenant } from './state.js';
import { addDays, iso, localDate, parseInstant, parseLocalDate } from './time.js';

const MAX_PERIOD_MS = 4 * 3_600_000;

export function periodView(p: InactivityPeriod, now: number) {
  const end = p.endedAt ?? now;
  return {
    id: p.id,
    started_at: iso(p.startedAt),
    ended_at: p.endedAt === null ? null : iso(p.endedAt),
    duration_seconds: Math.max(0, Math.round((end - p.startedAt) / 1000)),
    final_status: p.final_status,
    request_status: p.request_status,
    request_reason: p.request_reason,
    request_code: p.request_code,
  };
}

// The gaps between one day's sessions: time the employee was clocked out between two sessions.
export function gapsOn(t: Tenant, e: Employee, date: string) {
  const sessions = t.sessions.filter((s) => s.employeeId === e.id && localDate(s.clockIn) === date).sort((a, b) => a.clockIn - b.clockIn);
  const gaps = [];
  for (let i = 1; i < sessions.length; i++) {
    const prevEnd = sessions[i - 1].clockOut;
    if (prevEnd === null || sessions[i].clockIn <= prevEnd) continue;
    gaps.push({ start: iso(prevEnd), end: iso(sessions[i].clockIn), seconds: Math.round((sessions[i].clockIn - prevEnd) / 1000) });
  }
  return gaps;
}

function dateQuery(q: Record<string, unknown>, name: string): string {
  if (parseLocalDate(q[name]) === null) throw badRequest(`Query "${name}" must be a date written YYYY-MM-DD`);
  return q[name] as string;
}

function alertFor(t: Tenant, e: Employee, now: number) {
  // Looks at the last working day before today.
  const shift = t.shifts.find((s) => s.id === e.shiftId);
  let day = addDays(parseLocalDate(localDate(now))!, -1);
  for (let i = 0; i < 7 && shift && !shift.working_days.includes(new Date(day).getDay()); i++) day = addDays(day, -1);
  const date = localDate(day);
  const sessions = t.sessions.filter((s) => s.employeeId === e.id && localDate(s.clockIn) === date);
  const issues: string[] = [];
  if (sessions.some((s) => s.clockOut === null)) issues.push('missing_clock_out');
  const holiday = t.holidays.some((h) => h.date === date);
  if (sessions.length === 0 && shift && !holiday && shift.working_days.includes(new Date(day).getDay())) issues.push('no_punch');
  const first = sessions.sort((a, b) => a.clockIn - b.clockIn)[0];
  const lastOut = sessions
    .map((s) => s.clockOut)
    .filter((x): x is number => x !== null)
    .sort()
    .pop();
  return { show: issues.length > 0, date, issues, clockIn: first ? iso(first.clockIn) : null, clockOut: lastOut === undefined || issues.includes('missing_clock_out') ? null : iso(lastOut) };
}

export function registerInactivity(app: FastifyInstance, ctx: Ctx) {
  const I = '/api/v1/desktop-inactivity/me';
  const R = '/api/v1/regularization';

  app.get(`${I}/policy`, async (req) => {
    const { tenant } = me(req);
    const p = tenant.policy;
    return {
      success: true,
      data: {
        inactivity: {
          enabled: p.inactivity.enabled,
          timeoutSeconds: p.inactivity.timeoutSeconds,
          timeoutMinutes: Math.round(p.inactivity.timeoutSeconds / 60),
          breakReasons: p.inactivity.breakReasons,
          keepIdleInSession: p.inactivity.keepIdleInSession,
        },
        heartbeat: { ...p.heartbeat },
        idleClockOut: { enabled: p.idleClockOut.enabled, thresholdSeconds: p.idleClockOut.thresholdSeconds, thresholdMinutes: Math.round(p.idleClockOut.thresholdSeconds / 60) },
      },
    };
  });

  app.post(
    `${I}/periods`,
    {
      schema: {
        body: {
          type: 'object',
          required: ['periods'],
          properties: {
            periods: {
              type: 'array',
              maxItems: 200,
              items: { type: 'object', required: ['startedAt'], properties: { startedAt: { type: 'string' }, endedAt: { type: ['string', 'null'] }, idempotencyKey: { type: 'string', minLength: 1, maxLength: 200 } } },
            },
          },
        },
      },
    },
    async (req) => {
      const { tenant, employee } = me(req);
      const { periods } = req.body as { periods: { startedAt: string; endedAt?: string | null; idempotencyKey?: string }[] };
      const parsed = periods.map((p, i) => {
        const start = parseInstant(p.startedAt);
        const end = p.endedAt === undefined || p.endedAt === null ? null : parseInstant(p.endedAt);
        if (start === null) throw badRequest(`periods[${i}].startedAt must be an ISO-8601 time`);
        if (p.endedAt && end === null) throw badRequest(`periods[${i}].endedAt must be an ISO-8601 time or null`);
        if (end !== null && end < start) throw badRequest(`periods[${i}] ends before it starts`);
        if (end !== null && end - start >= MAX_PERIOD_MS) throw badRequest(`periods[${i}] is longer than the 4-hour break window`);
        return { start, end, key: p.idempotencyKey ?? null };
      });
      const now = iso(Date.now());
      ctx.state.received.inactivityPeriods.push({ at: now, ...sender(req), periods });
      // A period is identified by its key (by its start when it has none): the same period is sent
      // open first and closed later, and a request sent again changes nothing.
      const knownPeriod = (start: number, key: string | null) => tenant.periods.find((p) => p.employeeId === employee.id && (key !== null && p.idempotencyKey ? p.idempotencyKey === key : p.startedAt === start));
      if (!tenant.policy.inactivity.enabled) {
        // No new breaks are recorded; one the service holds open is still told its end.
        for (const { start, end, key } of parsed) {
          const known = knownPeriod(start, key);
          if (known && known.endedAt === null && end !== null) known.endedAt = end;
        }
        return { success: true, data: { trackingEnabled: false, accepted: 0 } };
      }
      for (const { start, end, key } of parsed) {
        const known = knownPeriod(start, key);
        if (known) {
          if (end !== null) known.endedAt = end;
        } else {
          tenant.periods.push({
            id: nextId(ctx.state),
            employeeId: employee.id,
            startedAt: start,
            endedAt: end,
            final_status: 'inactive',
            request_status: null,
            request_reason: null,
            request_code: null,
            idempotencyKey: key,
          });
        }
      }
      return { success: true, data: { trackingEnabled: true, accepted: parsed.length } };
    },
  );

  app.get(`${I}/periods`, async (req) => {
    const { tenant, employee } = me(req);
    const q = req.query as Record<string, unknown>;
    const from = dateQuery(q, 'from');
    const to = dateQuery(q, 'to');
    const now = Date.now();
    const list = tenant.periods
      .filter((p) => p.employeeId === employee.id && localDate(p.startedAt) >= from && localDate(p.startedAt) <= to)
      .sort((a, b) => a.startedAt - b.startedAt)
      .map((p) => periodView(p, now));
    return { success: true, data: list };
  });

  app.post(
    `${I}/requests`,
    {
      schema: { body: { type: 'object', required: ['periodId'], properties: { periodId: { type: ['integer', 'string'] }, reason: { type: 'string' }, reasonCode: { type: 'string' }, comment: { type: 'string' } } } },
    },
    async (req, reply) => {
      const { tenant, employee } = me(req);
      const b = req.body as { periodId: unknown; reason?: string; reasonCode?: string; comment?: string };
      const period = tenant.periods.find((p) => String(p.id) === String(b.periodId) && p.employeeId === employee.id);
      if (!period) throw notFound('Inactivity period not found', 'PERIOD_NOT_FOUND');
      if (period.endedAt === null) throw badRequest('This break has not ended yet', 'PERIOD_OPEN');
      if (period.request_status !== null) throw badRequest('A request for this break was already sent', 'REQUEST_EXISTS');
      const reasons = tenant.policy.inactivity.breakReasons;
      let text: string;
      if (reasons.length === 0) {
        text = (b.reason ?? '').trim();
        if (!text) throw badRequest('Describe what you were doing', 'REASON_REQUIRED');
      } else {
        if (!b.reasonCode) throw badRequest('Pick a reason', 'REASON_REQUIRED');
        const known = reasons.find((r) => r.code === b.reasonCode);
        if (!known && b.reasonCode !== 'other') throw badRequest('Unknown reason code', 'UNKNOWN_REASON');
        const comment = (b.comment ?? '').trim();
        if (b.reasonCode === 'other' && !comment) throw badRequest('Describe what you were doing', 'REASON_REQUIRED');
        text = known ? (comment ? `${known.label} — ${comment}` : known.label) : comment;
      }
      period.request_status = 'pending';
      period.final_status = 'pending';
      period.request_reason = text;
      period.request_code = b.reasonCode ?? null;
      return reply.code(201).send({ success: true, data: periodView(period, Date.now()) });
    },
  );

  app.get(`${R}/breaks`, async (req) => {
    const { tenant, employee } = me(req);
    return { success: true, data: gapsOn(tenant, employee, dateQuery(req.query as Record<string, unknown>, 'date')) };
  });

  app.get(`${R}/my-requests`, async (req) => {
    const { tenant, employee } = me(req);
    const mine = tenant.regRequests.filter((r) => r.employeeId === employee.id).sort((a, b) => b.created_at.localeCompare(a.created_at));
    return { success: true, data: mine.map(({ employeeId: _e, ...r }) => r) };
  });

  app.get(`${R}/my-settings`, async (req) => {
    const { tenant } = me(req);
    return { success: true, data: { enabled: tenant.regularizationEnabled } };
  });

  app.post(
    `${R}/request`,
    {
      schema: {
        body: {
          type: 'object',
          required: ['date', 'requestType', 'breakPeriods', 'reason'],
          properties: {
            date: { type: 'string' },
            requestType: { type: 'string', enum: ['break'] },
            breakPeriods: { type: 'array', minItems: 1, maxItems: 20, items: { type: 'object', required: ['start', 'end'], properties: { start: { type: 'string' }, end: { type: 'string' } } } },
            reason: { type: 'string' },
          },
        },
      },
    },
    async (req, reply) => {
      const { tenant, employee } = me(req);
      const b = req.body as { date: string; requestType: string; breakPeriods: { start: string; end: string }[]; reason: string };
      if (!tenant.regularizationEnabled) throw forbidden('Regularization requests are turned off for your workspace', 'REGULARIZATION_DISABLED');
      if (parseLocalDate(b.date) === null) throw badRequest('date must be written YYYY-MM-DD');
      if (!b.reason.trim()) throw badRequest('A reason is required', 'REASON_REQUIRED');
      b.breakPeriods.forEach((p, i) => {
        const s = parseInstant(p.start);
        const e = parseInstant(p.end);
        if (s === null || e === null || e <= s) throw badRequest(`breakPeriods[${i}] needs a start before its end, as ISO-8601 times`);
      });
      const r = {
        id: nextId(ctx.state),
        employeeId: employee.id,
        request_type: b.requestType,
        date: b.date,
        break_periods: b.breakPeriods.map((p) => ({ start: p.start, end: p.end })),
        status: 'pending' as const,
        reason: b.reason.trim(),
        created_at: iso(Date.now()),
        approved_at: null,
      };
      tenant.regRequests.push(r);
      const { employeeId: _e, ...view } = r;
      return reply.code(201).send({ success: true, data: view });
    },
  );

  app.get(`${R}/alert`, async (req) => {
    const { tenant, employee } = me(req);
    return { success: true, data: ctx.state.settings.alertOverride ?? alertFor(tenant, employee, Date.now()) };
  });
}
