import type { FastifyInstance, FastifyRequest } from 'fastify';
import type { Ctx } from './context.js';
import { endSession, openSession, startSession, sweepStaleSessions } from './attendance.js';
import { revokeEmployeeTokens } from './auth.js';
import { badRequest, notFound } from './errors.js';
import { BACKUP_CODE, TWO_FACTOR_CODE, emptyReceived, hashPassword, seedState, type Fault, type Received, type Tenant } from './state.js';
import { periodView } from './inactivity.js';
import { broadcast, jpegSize } from './tracking.js';
import { iso, parseInstant } from './time.js';

// Test and demo controls. Nothing here is part of the service the agent talks to.

const S = '/__sim';

function tenantOf(ctx: Ctx, body: { tenant?: string } | undefined): Tenant {
  const t = ctx.state.tenants.get(body?.tenant ?? 'demo');
  if (!t) throw notFound(`Unknown tenant "${body?.tenant}"`);
  return t;
}

function who(ctx: Ctx, body: { tenant?: string; email?: string }) {
  const tenant = tenantOf(ctx, body);
  const employee = tenant.employees.find((e) => e.email.toLowerCase() === (body.email ?? 'alex@demo.test').toLowerCase());
  if (!employee) throw notFound(`Unknown employee "${body.email}"`);
  return { tenant, employee };
}

function instantOr(text: unknown, fallback: number): number {
  if (text === undefined || text === null) return fallback;
  const ms = parseInstant(text);
  if (ms === null) throw badRequest('Times must be ISO-8601 texts');
  return ms;
}

// Objects merge key by key (one level deep); anything else replaces.
function merge(target: Record<string, unknown>, patch: Record<string, unknown>) {
  for (const [k, v] of Object.entries(patch)) {
    const cur = target[k];
    if (v && typeof v === 'object' && !Array.isArray(v) && cur && typeof cur === 'object' && !Array.isArray(cur)) {
      Object.assign(cur as Record<string, unknown>, v);
    } else target[k] = v;
  }
}

const obj = (properties: Record<string, unknown>, required: string[] = []) => ({ schema: { body: { type: 'object', properties, required } } });

// Only the named keys of a body, so that a control call cannot reach settings it does not name.
function pick(body: unknown, keys: string[]): Record<string, unknown> {
  const b = body as Record<string, unknown>;
  return Object.fromEntries(keys.filter((k) => b[k] !== undefined).map((k) => [k, b[k]]));
}
const SETTINGS_KEYS = ['accessTtlSecs', 'refreshTtlSecs', 'refreshReuseGraceSecs', 'staleSecs', 'storageBase', 'presignMode', 'foreignClockOut'];
const UPDATE_KEYS = ['minVersion', 'latestVersion', 'forceUpdate', 'downloadUrl', 'notes', 'message'];
const email = { type: 'string' } as const;
const tenant = { type: 'string' } as const;
const instant = { type: ['string', 'null'] } as const;

export function registerSim(app: FastifyInstance, ctx: Ctx, seedNow?: number) {
  app.post(`${S}/reset`, async () => {
    ctx.state = seedState(ctx.options, seedNow);
    return { ok: true };
  });

  app.get(`${S}/state`, async () => {
    const { jwtSecret: _secret, ...settings } = ctx.state.settings;
    return {
      settings,
      faults: ctx.state.faults,
      streams: ctx.streams.size,
      tenants: [...ctx.state.tenants.values()].map((t) => ({
        id: t.id,
        config: t.config,
        policy: t.policy,
        employees: t.employees.map((e) => ({ id: e.id, email: e.email, roles: e.roleNames, twoFactor: !!e.twoFactor, mustResetPassword: e.mustResetPassword })),
      })),
    };
  });

  app.post(
    `${S}/settings`,
    obj({
      accessTtlSecs: { type: 'number', minimum: 1 },
      refreshTtlSecs: { type: 'number', minimum: 1 },
      refreshReuseGraceSecs: { type: 'number', minimum: 0 },
      staleSecs: { type: ['number', 'null'], minimum: 0 },
      storageBase: { type: 'string' },
      presignMode: { type: 'string', enum: ['s3', 'direct', 'none'] },
      foreignClockOut: { type: 'string', enum: ['automatic', 'all'] },
    }),
    async (req) => {
      Object.assign(ctx.state.settings, pick(req.body, SETTINGS_KEYS));
      const { jwtSecret: _secret, ...settings } = ctx.state.settings;
      return { ok: true, settings };
    },
  );

  app.post(`${S}/config`, obj({ tenant }), async (req) => {
    const { tenant: _t, ...patch } = req.body as Record<string, unknown>;
    const t = tenantOf(ctx, req.body as { tenant?: string });
    merge(t.config as unknown as Record<string, unknown>, patch);
    broadcast(ctx, t.id, 'config_refresh', { at: iso(Date.now()) });
    return { ok: true, config: t.config };
  });

  app.post(`${S}/policy`, obj({ tenant }), async (req) => {
    const { tenant: _t, ...patch } = req.body as Record<string, unknown>;
    const t = tenantOf(ctx, req.body as { tenant?: string });
    merge(t.policy as unknown as Record<string, unknown>, patch);
    return { ok: true, policy: t.policy };
  });

  app.post(`${S}/regularization/settings`, obj({ tenant, enabled: { type: 'boolean' } }, ['enabled']), async (req) => {
    const t = tenantOf(ctx, req.body as { tenant?: string });
    t.regularizationEnabled = (req.body as { enabled: boolean }).enabled;
    return { ok: true };
  });

  app.get(`${S}/sessions`, async (req) => {
    const q = req.query as { email?: string; tenant?: string };
    const { tenant: t, employee } = who(ctx, q);
    return t.sessions
      .filter((s) => s.employeeId === employee.id)
      .map((s) => ({
        ...s,
        clockIn: iso(s.clockIn),
        clockOut: s.clockOut === null ? null : iso(s.clockOut),
        lastKeepAliveAt: iso(s.lastKeepAliveAt),
      }));
  });

  app.post(`${S}/sessions/open`, obj({ tenant, email, agentId: { type: ['string', 'null'] }, at: instant, source: { type: 'string' } }), async (req) => {
    const b = req.body as { email?: string; tenant?: string; agentId?: string | null; at?: string | null; source?: string };
    const { tenant: t, employee } = who(ctx, b);
    if (openSession(t, employee.id)) throw badRequest('Already clocked in', 'ALREADY_CLOCKED_IN');
    const s = startSession(ctx.state, t, employee.id, instantOr(b.at, Date.now()), b.agentId ?? null, b.source ?? (b.agentId ? 'desktop' : 'web'));
    s.lastKeepAliveAt = Date.now(); // its device counts as alive until now, whenever it began
    return { ok: true, sessionId: s.id };
  });

  app.post(`${S}/sessions/close`, obj({ tenant, email, reason: { type: 'string' }, at: instant }), async (req) => {
    const b = req.body as { email?: string; tenant?: string; reason?: string; at?: string | null };
    const { tenant: t, employee } = who(ctx, b);
    const s = openSession(t, employee.id);
    if (!s) throw badRequest('Not clocked in', 'NOT_CLOCKED_IN');
    if (b.reason === 'abandoned')
      s.abandoned = true; // left open for good: no clock-out time
    else endSession(s, instantOr(b.at, Date.now()), b.reason ?? 'manual');
    return { ok: true, sessionId: s.id };
  });

  app.post(`${S}/sessions/own`, obj({ tenant, email, agentId: { type: ['string', 'null'] } }, ['agentId']), async (req) => {
    const b = req.body as { email?: string; tenant?: string; agentId: string | null };
    const { tenant: t, employee } = who(ctx, b);
    const s = openSession(t, employee.id);
    if (!s) throw badRequest('Not clocked in', 'NOT_CLOCKED_IN');
    s.agentId = b.agentId;
    s.lastKeepAliveAt = Date.now();
    return { ok: true, sessionId: s.id };
  });

  // Moves the open session and its last keep-alive back in time, as if the agent had been away.
  app.post(`${S}/sessions/backdate`, obj({ tenant, email, seconds: { type: 'number', minimum: 0 } }, ['seconds']), async (req) => {
    const b = req.body as { email?: string; tenant?: string; seconds: number };
    const { tenant: t, employee } = who(ctx, b);
    const s = openSession(t, employee.id);
    if (!s) throw badRequest('Not clocked in', 'NOT_CLOCKED_IN');
    s.clockIn -= b.seconds * 1000;
    s.lastKeepAliveAt -= b.seconds * 1000;
    return { ok: true, sessionId: s.id, clockIn: iso(s.clockIn) };
  });

  app.post(`${S}/sweep`, async () => {
    const before = [...ctx.state.tenants.values()].flatMap((t) => t.sessions.filter((s) => s.clockOut === null && !s.abandoned));
    sweepStaleSessions(ctx.state, Date.now());
    return { ok: true, closed: before.filter((s) => s.clockOut !== null).map((s) => s.id) };
  });

  // Changes an account: roles, two-factor, first-login reset, password, status, shift.
  app.post(
    `${S}/accounts`,
    obj({
      tenant,
      email,
      roles: { type: 'array', items: { type: 'string' } },
      twoFactor: { type: 'boolean' },
      mustResetPassword: { type: 'boolean' },
      password: { type: 'string', minLength: 1 },
      status: { type: 'string', enum: ['active', 'inactive'] },
      shiftId: { type: ['integer', 'null'] },
    }),
    async (req) => {
      const b = req.body as { email?: string; tenant?: string; roles?: string[]; twoFactor?: boolean; mustResetPassword?: boolean; password?: string; status?: 'active' | 'inactive'; shiftId?: number | null };
      const { tenant: t, employee: e } = who(ctx, b);
      if (b.shiftId !== undefined && b.shiftId !== null && !t.shifts.some((s) => s.id === b.shiftId)) throw badRequest(`Unknown shift ${b.shiftId}`);
      if (b.roles) e.roleNames = b.roles;
      if (b.twoFactor !== undefined) e.twoFactor = b.twoFactor ? { code: TWO_FACTOR_CODE, backupCodes: [BACKUP_CODE] } : null;
      if (b.mustResetPassword !== undefined) e.mustResetPassword = b.mustResetPassword;
      if (b.password !== undefined) e.password = hashPassword(b.password);
      if (b.status) e.status = b.status;
      if (b.shiftId !== undefined) e.shiftId = b.shiftId;
      return { ok: true, account: { email: e.email, roles: e.roleNames, twoFactor: !!e.twoFactor, mustResetPassword: e.mustResetPassword, status: e.status, shiftId: e.shiftId } };
    },
  );

  app.post(`${S}/revoke`, obj({ tenant, email }), async (req) => {
    const { tenant: t, employee } = who(ctx, req.body as { email?: string });
    revokeEmployeeTokens(t, employee);
    return { ok: true };
  });

  app.post(`${S}/outage`, obj({ seconds: { type: 'number', minimum: 0 } }, ['seconds']), async (req) => {
    ctx.state.settings.outageUntil = Date.now() + (req.body as { seconds: number }).seconds * 1000;
    return { ok: true, until: iso(ctx.state.settings.outageUntil) };
  });

  app.post(`${S}/ip-block`, obj({ blocked: { type: 'boolean' } }, ['blocked']), async (req) => {
    ctx.state.settings.ipBlocked = (req.body as { blocked: boolean }).blocked;
    return { ok: true };
  });

  app.post(
    `${S}/update`,
    obj({
      minVersion: { type: ['string', 'null'] },
      latestVersion: { type: 'string' },
      forceUpdate: { type: 'boolean' },
      downloadUrl: { type: 'string' },
      notes: { type: 'string' },
      message: { type: ['string', 'null'] },
    }),
    async (req) => {
      Object.assign(ctx.state.settings.update, pick(req.body, UPDATE_KEYS));
      return { ok: true, update: ctx.state.settings.update };
    },
  );

  app.post(`${S}/updater`, { schema: { body: { type: 'object', required: ['manifest'], properties: { manifest: { type: ['object', 'null'] } } } } }, async (req) => {
    ctx.state.settings.updaterManifest = (req.body as { manifest: Record<string, unknown> | null }).manifest;
    return { ok: true };
  });
  app.put(`${S}/updater/files/:name`, async (req) => {
    const name = (req.params as { name: string }).name;
    if (!Buffer.isBuffer(req.body) || req.body.length === 0) throw badRequest('Send the file bytes as the body');
    ctx.state.updateFiles.set(name, req.body);
    return { ok: true, path: `/velqo-app/files/${name}` };
  });

  app.post(
    `${S}/wrong-app`,
    obj({ variant: { type: ['string', 'null'] }, requiredAppName: { type: 'string' }, downloadUrl: { type: ['string', 'null'] }, message: { type: ['string', 'null'] } }, ['variant']),
    async (req) => {
      const b = req.body as { variant: string | null; requiredAppName?: string; downloadUrl?: string | null; message?: string | null };
      ctx.state.settings.wrongApp = b.variant === null ? null : { variant: b.variant, requiredAppName: b.requiredAppName ?? '', downloadUrl: b.downloadUrl ?? null, message: b.message ?? null };
      return { ok: true };
    },
  );

  app.post(
    `${S}/faults`,
    obj(
      {
        path: { type: 'string', minLength: 1 },
        method: { type: 'string' },
        status: { type: 'integer', minimum: 100, maximum: 599 },
        times: { type: 'integer', minimum: 1 },
        forSeconds: { type: 'number', exclusiveMinimum: 0 },
        delayMs: { type: 'integer', minimum: 0, maximum: 120_000 },
        drop: { type: 'boolean' },
        body: { type: 'object' },
        text: { type: 'string' },
        afterHandling: { type: 'boolean' },
      },
      ['path'],
    ),
    async (req) => {
      const b = req.body as {
        path: string;
        method?: string;
        status?: number;
        times?: number;
        forSeconds?: number;
        delayMs?: number;
        drop?: boolean;
        body?: Record<string, unknown>;
        text?: string;
        afterHandling?: boolean;
      };
      if (b.status === undefined && !b.delayMs && !b.drop) throw badRequest('A fault needs a status, a delay or drop');
      if (b.afterHandling && b.status !== undefined) throw badRequest('A fault after handling can delay or drop the answer, not change its status');
      const fault: Fault = {
        path: b.path,
        method: b.method?.toUpperCase() ?? null,
        status: b.status ?? null,
        delayMs: b.delayMs ?? 0,
        drop: !!b.drop,
        remaining: b.times ?? 1,
        until: b.forSeconds === undefined ? null : Date.now() + b.forSeconds * 1000,
        body: b.body ?? null,
        text: b.text ?? null,
        afterHandling: !!b.afterHandling,
      };
      ctx.state.faults.push(fault);
      return { ok: true, faults: ctx.state.faults };
    },
  );
  app.get(`${S}/faults`, async () => ctx.state.faults);
  app.delete(`${S}/faults`, async () => {
    ctx.state.faults = [];
    return { ok: true };
  });

  app.get(`${S}/received`, async () => ctx.state.received);
  app.get(`${S}/received/:kind`, async (req) => {
    const kind = (req.params as { kind: string }).kind as keyof Received;
    if (!(kind in ctx.state.received)) throw notFound(`Unknown kind "${kind}"; known: ${Object.keys(ctx.state.received).join(', ')}`);
    return ctx.state.received[kind];
  });
  app.delete(`${S}/received`, async () => {
    ctx.state.received = emptyReceived();
    ctx.state.journal = [];
    return { ok: true };
  });

  app.get(`${S}/requests`, async (req) => {
    const q = req.query as { path?: string };
    return q.path ? ctx.state.journal.filter((j) => j.path.endsWith(q.path!)) : ctx.state.journal;
  });

  app.get(`${S}/objects`, async () =>
    [...ctx.state.objects.values()].map((o) => ({
      key: o.key,
      employeeId: o.employeeId,
      size: o.bytes?.length ?? null,
      contentType: o.contentType,
      uploadedAt: o.uploadedAt === null ? null : iso(o.uploadedAt),
      confirmed: o.confirmed,
      image: o.bytes ? jpegSize(o.bytes) : null,
    })),
  );
  app.get(`${S}/objects/*`, async (req: FastifyRequest, reply) => {
    const key = decodeURIComponent(req.url.split('?')[0].slice(`${S}/objects/`.length));
    const o = ctx.state.objects.get(key);
    if (!o || !o.bytes) throw notFound('No bytes stored under that key');
    return reply.type(o.contentType ?? 'application/octet-stream').send(o.bytes);
  });

  app.post(`${S}/biometric/punch`, obj({ tenant, email, deviceType: { type: 'string', enum: ['in', 'out'] }, at: instant, deviceName: { type: 'string' }, apply: { type: 'boolean' } }, ['deviceType']), async (req) => {
    const b = req.body as { email?: string; tenant?: string; deviceType: 'in' | 'out'; at?: string | null; deviceName?: string; apply?: boolean };
    const { tenant: t, employee } = who(ctx, b);
    const at = instantOr(b.at, Date.now());
    const device = t.devices.find((d) => d.deviceType === b.deviceType && d.isPrimary);
    t.punches.push({ employeeId: employee.id, at, deviceType: b.deviceType, deviceName: b.deviceName ?? device?.name ?? 'Scanner' });
    // The service turns a punch into attendance: "in" opens a session no device owns, "out" closes.
    if (b.apply !== false) {
      const open = openSession(t, employee.id);
      if (b.deviceType === 'in' && !open) startSession(ctx.state, t, employee.id, at, null, 'biometric');
      if (b.deviceType === 'out' && open) endSession(open, at, 'biometric');
    }
    return { ok: true };
  });

  app.get(`${S}/periods`, async (req) => {
    const { tenant: t, employee } = who(ctx, req.query as { email?: string; tenant?: string });
    const now = Date.now();
    return t.periods.filter((p) => p.employeeId === employee.id).map((p) => periodView(p, now));
  });

  app.post(`${S}/inactivity/decide`, obj({ tenant, periodId: { type: ['integer', 'string'] }, approve: { type: 'boolean' } }, ['periodId', 'approve']), async (req) => {
    const b = req.body as { tenant?: string; periodId: unknown; approve: boolean };
    const p = tenantOf(ctx, b).periods.find((x) => String(x.id) === String(b.periodId));
    if (!p) throw notFound('Inactivity period not found');
    p.request_status = b.approve ? 'approved' : 'rejected';
    p.final_status = b.approve ? 'active' : 'inactive';
    return { ok: true };
  });

  app.post(`${S}/regularization/decide`, obj({ tenant, requestId: { type: ['integer', 'string'] }, approve: { type: 'boolean' } }, ['requestId', 'approve']), async (req) => {
    const b = req.body as { tenant?: string; requestId: unknown; approve: boolean };
    const r = tenantOf(ctx, b).regRequests.find((x) => String(x.id) === String(b.requestId));
    if (!r) throw notFound('Regularization request not found');
    r.status = b.approve ? 'approved' : 'rejected';
    r.approved_at = b.approve ? iso(Date.now()) : null;
    return { ok: true };
  });

  app.post(`${S}/alert`, { schema: { body: { type: ['object', 'null'] } } }, async (req) => {
    ctx.state.settings.alertOverride = (req.body as Record<string, unknown> | null | undefined) ?? null;
    return { ok: true };
  });

  app.post(`${S}/events`, obj({ tenant, event: { type: 'string', minLength: 1, pattern: '^[^\\r\\n]+$' }, data: {} }, ['event']), async (req) => {
    const b = req.body as { tenant?: string; event: string; data?: unknown };
    broadcast(ctx, tenantOf(ctx, b).id, b.event, b.data ?? {});
    return { ok: true, streams: ctx.streams.size };
  });
}
