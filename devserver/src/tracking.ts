import { createHash, createHmac, randomUUID, timingSafeEqual } from 'node:crypto';
import type { FastifyInstance, FastifyRequest } from 'fastify';
import type { Ctx, EventStream } from './context.js';
import { me, sender } from './auth.js';
import { ApiError, badRequest, forbidden } from './errors.js';
import { itemKeyOf, keyScope, remember, seen } from './idempotency.js';
import { iso, localDate, parseInstant } from './time.js';

const D = '/api/v1/desktop-tracking/me';
const PRESIGN_TTL_MS = 15 * 60_000;
const HEARTBEAT_MS = 15_000;

export function broadcast(ctx: Ctx, tenant: string, event: string, data: unknown = {}) {
  const frame = `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
  for (const s of ctx.streams) if (s.tenant === tenant) s.res.write(frame);
}

export function closeAllStreams(ctx: Ctx) {
  for (const s of ctx.streams) s.res.end();
  ctx.streams.clear();
}

const signature = (ctx: Ctx, key: string, expires: number) => createHmac('sha256', ctx.state.settings.jwtSecret).update(`${key}\n${expires}`).digest('hex');

function sameText(a: string, b: string) {
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && timingSafeEqual(x, y);
}

const text = { type: 'string' } as const;
const textOrNull = { type: ['string', 'null'] } as const;
const instant = { type: 'string', minLength: 20 } as const;
const itemKey = { type: 'string', minLength: 1, maxLength: 200 } as const;

const sampleSchema = {
  type: 'object',
  required: ['sampledAt', 'intervalSeconds', 'idleSeconds', 'appearedActive', 'screenChanged', 'windowChanged'],
  properties: {
    sampledAt: instant,
    intervalSeconds: { type: 'integer', minimum: 1 },
    idleSeconds: { type: 'number', minimum: 0 },
    appearedActive: { type: 'boolean' },
    screenChanged: { type: 'boolean' },
    windowChanged: { type: 'boolean' },
    activeApp: textOrNull,
    idempotencyKey: itemKey,
  },
};

const segmentSchema = {
  type: 'object',
  required: ['appName', 'windowTitle', 'isBrowser', 'startedAt', 'endedAt', 'durationSeconds'],
  properties: {
    appName: { type: 'string', minLength: 1 },
    windowTitle: text,
    isBrowser: { type: 'boolean' },
    startedAt: instant,
    endedAt: instant,
    durationSeconds: { type: 'integer', minimum: 1 },
    idempotencyKey: itemKey,
  },
};

const confirmSchema = {
  type: 'object',
  required: ['key', 'capturedAt'],
  properties: { key: { type: 'string', minLength: 1 }, capturedAt: instant, activeApp: textOrNull, activeWindowTitle: textOrNull },
};

// What the service no longer takes: reports of more than a week ago.
const OLDEST_ACCEPTED_MS = 7 * 86_400_000;

function refuseTooOld(items: Record<string, unknown>[], field: string, what: string) {
  const cutoff = Date.now() - OLDEST_ACCEPTED_MS;
  items.forEach((item, i) => {
    if (parseInstant(item[field])! < cutoff) throw badRequest(`${what}[${i}] is older than 7 days`, 'TOO_OLD');
  });
}

function requireInstants(items: Record<string, unknown>[], fields: string[], what: string) {
  items.forEach((item, i) => {
    for (const f of fields) if (parseInstant(item[f]) === null) throw badRequest(`${what}[${i}].${f} must be an ISO-8601 time`);
  });
}

// Width and height from a JPEG's frame header, or null when the bytes are not a JPEG.
export function jpegSize(bytes: Buffer): { format: 'jpeg'; width: number; height: number } | null {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1; // fill byte
      continue;
    }
    const length = bytes.readUInt16BE(at + 2);
    const sof = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (sof) return { format: 'jpeg', height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    if (marker === 0xd9 || marker === 0xda || length < 2) return null;
    at += 2 + length;
  }
  return null;
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export function registerTracking(app: FastifyInstance, ctx: Ctx) {
  app.get(`${D}/config`, async (req) => {
    const { tenant } = me(req);
    return { success: true, data: structuredClone(tenant.config) };
  });

  // Each item of a batch once by its key; the rest as they come.
  function storeOnce(req: FastifyRequest, kind: string, items: Record<string, unknown>[], into: Record<string, unknown>[]) {
    const { tenant, employee } = me(req);
    const scope = keyScope(tenant.id, employee.id, kind);
    const at = iso(Date.now());
    for (const item of items) {
      const key = itemKeyOf(item.idempotencyKey);
      if (seen(ctx, scope, key)) continue;
      into.push({ ...item, receivedAt: at, ...sender(req) });
      remember(ctx, scope, key);
    }
  }

  app.post(`${D}/activity-samples`, { schema: { body: { type: 'object', required: ['samples'], properties: { samples: { type: 'array', maxItems: 1000, items: sampleSchema } } } } }, async (req) => {
    me(req);
    const { samples } = req.body as { samples: Record<string, unknown>[] };
    requireInstants(samples, ['sampledAt'], 'samples');
    refuseTooOld(samples, 'sampledAt', 'samples');
    storeOnce(req, 'samples', samples, ctx.state.received.activitySamples);
    return { success: true, data: { accepted: samples.length } };
  });

  app.post(`${D}/app-usage`, { schema: { body: { type: 'object', required: ['segments'], properties: { segments: { type: 'array', maxItems: 5000, items: segmentSchema } } } } }, async (req) => {
    me(req);
    const { segments } = req.body as { segments: Record<string, unknown>[] };
    requireInstants(segments, ['startedAt', 'endedAt'], 'segments');
    refuseTooOld(segments, 'startedAt', 'segments');
    segments.forEach((s, i) => {
      if (parseInstant(s.endedAt)! < parseInstant(s.startedAt)!) throw badRequest(`segments[${i}] ends before it starts`);
    });
    storeOnce(req, 'segments', segments, ctx.state.received.appUsage);
    return { success: true, data: { accepted: segments.length } };
  });

  app.post(
    `${D}/violations`,
    {
      schema: {
        body: {
          type: 'object',
          required: ['blockType', 'matchedValue', 'actionTaken', 'occurredAt'],
          properties: {
            blockType: { type: 'string', enum: ['app', 'website'] },
            matchedValue: { type: 'string', minLength: 1 },
            windowTitle: textOrNull,
            actionTaken: { type: 'string', enum: ['warned', 'blocked'] },
            occurredAt: instant,
          },
        },
      },
    },
    async (req, reply) => {
      const { tenant, employee } = me(req);
      const body = req.body as Record<string, unknown>;
      requireInstants([body], ['occurredAt'], 'violation');
      refuseTooOld([body], 'occurredAt', 'violation');
      // One report a request: its key is the request's.
      const scope = keyScope(tenant.id, employee.id, 'violations');
      const key = itemKeyOf(req.headers['idempotency-key']);
      const before = seen(ctx, scope, key);
      if (before) return reply.code(201).send(before.answer);
      ctx.state.received.violations.push({ ...body, receivedAt: iso(Date.now()), ...sender(req) });
      const answer = { success: true, data: { recorded: true } };
      remember(ctx, scope, key, answer);
      return reply.code(201).send(answer);
    },
  );

  app.post(`${D}/screenshots/presign`, { schema: { body: { type: ['object', 'null'], properties: { count: { type: 'integer', minimum: 1, maximum: 20 } } } } }, async (req) => {
    const { tenant, employee } = me(req);
    if (!tenant.config.screenshot.enabled) throw forbidden('Screenshots are turned off for your workspace', 'SCREENSHOTS_DISABLED');
    const count = (req.body as { count?: number } | undefined)?.count ?? 1;
    const mode = ctx.state.settings.presignMode;
    if (mode === 'none') return { success: true, data: { uploads: [] } };
    const now = Date.now();
    const base = ctx.state.settings.storageBase || ctx.selfBase() || `http://${req.host}`;
    const uploads = Array.from({ length: count }, () => {
      const key = `screenshots/${tenant.id}/${employee.id}/${localDate(now)}/${randomUUID()}.jpg`;
      const expires = now + PRESIGN_TTL_MS;
      ctx.state.objects.set(key, { tenant: tenant.id, employeeId: employee.id, key, bytes: null, contentType: null, presignedAt: now, expiresAt: expires, uploadedAt: null, confirmed: null });
      if (mode === 'direct') return { mode: 'direct', key };
      const uploadUrl = `${base}/storage/${key}?expires=${expires}&signature=${signature(ctx, key, expires)}`;
      return { mode: 's3', uploadUrl, key, expiresAt: iso(expires) };
    });
    return { success: true, data: { uploads } };
  });

  app.post(
    `${D}/screenshots/confirm`,
    { schema: { body: { type: 'object', required: ['screenshots'], properties: { screenshots: { type: 'array', minItems: 1, maxItems: 100, items: confirmSchema } } } } },
    async (req) => {
      const { tenant, employee } = me(req);
      const { screenshots } = req.body as { screenshots: Record<string, unknown>[] };
      requireInstants(screenshots, ['capturedAt'], 'screenshots');
      const confirmed: string[] = [];
      const rejected: string[] = [];
      for (const s of screenshots) {
        const obj = ctx.state.objects.get(String(s.key));
        if (obj && obj.tenant === tenant.id && obj.employeeId === employee.id && obj.uploadedAt !== null) {
          obj.confirmed = { capturedAt: s.capturedAt, activeApp: s.activeApp ?? null, activeWindowTitle: s.activeWindowTitle ?? null, confirmedAt: iso(Date.now()) };
          confirmed.push(obj.key);
        } else rejected.push(String(s.key));
      }
      ctx.state.received.screenshotConfirms.push({ at: iso(Date.now()), employeeId: employee.id, confirmed, rejected });
      if (confirmed.length === 0) throw new ApiError(422, 'None of these screenshots were uploaded', 'UNKNOWN_SCREENSHOT_KEYS', { rejected });
      return { success: true, data: { confirmed: confirmed.length, rejected } };
    },
  );

  app.post(
    `${D}/screenshots`,
    {
      schema: {
        body: { type: 'object', required: ['capturedAt', 'imageBase64'], properties: { capturedAt: instant, imageBase64: { type: 'string', minLength: 4 }, activeApp: textOrNull, activeWindowTitle: textOrNull } },
      },
    },
    async (req, reply) => {
      const { tenant, employee } = me(req);
      const b = req.body as { capturedAt: string; imageBase64: string; activeApp?: string | null; activeWindowTitle?: string | null };
      requireInstants([b], ['capturedAt'], 'screenshot');
      if (!BASE64.test(b.imageBase64)) throw badRequest('imageBase64 must be standard base64 text', 'INVALID_IMAGE');
      const bytes = Buffer.from(b.imageBase64, 'base64');
      const now = Date.now();
      const key = `direct/${tenant.id}/${employee.id}/${randomUUID()}.jpg`;
      ctx.state.objects.set(key, {
        tenant: tenant.id,
        employeeId: employee.id,
        key,
        bytes,
        contentType: 'image/jpeg',
        presignedAt: now,
        expiresAt: now,
        uploadedAt: now,
        confirmed: { capturedAt: b.capturedAt, activeApp: b.activeApp ?? null, activeWindowTitle: b.activeWindowTitle ?? null },
      });
      ctx.state.received.directScreenshots.push({ at: iso(now), key, size: bytes.length, capturedAt: b.capturedAt, activeApp: b.activeApp ?? null, activeWindowTitle: b.activeWindowTitle ?? null, ...sender(req) });
      return reply.code(201).send({ success: true, data: { key } });
    },
  );

  // The object store behind the presigned addresses: a PUT with a valid, unexpired signature
  // stores the bytes once.
  app.put('/storage/*', { config: { auth: 'none' } }, async (req: FastifyRequest, reply) => {
    const key = decodeURIComponent(req.url.split('?')[0].slice('/storage/'.length));
    const q = req.query as Record<string, string | undefined>;
    const obj = ctx.state.objects.get(key);
    const expires = Number(q.expires);
    if (!obj || !q.signature || !Number.isFinite(expires) || !sameText(q.signature, signature(ctx, key, expires)) || expires !== obj.expiresAt) {
      throw forbidden('The request signature does not match', 'SIGNATURE_DOES_NOT_MATCH');
    }
    if (Date.now() > expires) throw forbidden('The upload address has expired', 'REQUEST_EXPIRED');
    // The address is signed for JPEG uploads, as a real store signs the content type.
    if ((req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase() !== 'image/jpeg') {
      throw forbidden('The upload address is signed for Content-Type image/jpeg', 'SIGNATURE_DOES_NOT_MATCH');
    }
    if (obj.uploadedAt !== null) throw new ApiError(409, 'This object was already uploaded', 'ALREADY_UPLOADED');
    const bytes = Buffer.isBuffer(req.body) ? req.body : null;
    if (!bytes || bytes.length === 0) throw badRequest('Empty upload', 'EMPTY_BODY');
    obj.bytes = bytes;
    obj.contentType = (req.headers['content-type'] as string | undefined) ?? null;
    obj.uploadedAt = Date.now();
    return reply
      .header('etag', `"${createHash('md5').update(bytes).digest('hex')}"`)
      .code(200)
      .send();
  });

  app.get('/api/v1/sse/events', async (req, reply) => {
    const { tenant, employee } = me(req);
    reply.hijack();
    const res = reply.raw;
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive', 'x-accel-buffering': 'no' });
    res.write(': connected\n\n');
    const stream: EventStream = { tenant: tenant.id, employeeId: employee.id, res };
    ctx.streams.add(stream);
    const beat = setInterval(() => res.write(': ping\n\n'), HEARTBEAT_MS);
    req.raw.on('close', () => {
      clearInterval(beat);
      ctx.streams.delete(stream);
    });
  });
}
