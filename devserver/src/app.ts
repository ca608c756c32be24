import Fastify, { type FastifyInstance, type FastifyReply, type FastifyRequest } from 'fastify';
import multipart from '@fastify/multipart';
import { ApiError, envelope, ipBlocked } from './errors.js';
import { authenticate, registerAuth } from './auth.js';
import { API_PREFIX, type Ctx } from './context.js';
import { registerAttendance, sweepStaleSessions } from './attendance.js';
import { registerTasks } from './tasks.js';
import { registerTracking, closeAllStreams } from './tracking.js';
import { registerInactivity } from './inactivity.js';
import { registerMisc } from './misc.js';
import { registerSim } from './sim.js';
import { loadState, saveState } from './persist.js';
import { optionsFromEnv, type SimOptions } from './settings.js';
import { seedState, type Fault, type State } from './state.js';

export interface BuildOptions {
  options?: Partial<SimOptions>;
  logger?: boolean;
  now?: number;
  // Receives one line per call that changes something (never bodies or headers), for a demo's console.
  activity?: (line: string) => void;
}

// A control call must come from this machine and not from a web page: a page's request carries its
// Origin, and one that reaches loopback through a rebound name carries a foreign Host.
const LOOPBACK_NAME = /^(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/;
const controlAllowed = (req: FastifyRequest) =>
  LOOPBACK_NAME.test(req.headers.host ?? '') && (req.headers.origin === undefined || (/^http:\/\//.test(req.headers.origin) && LOOPBACK_NAME.test(req.headers.origin.slice(7))));

const isLoopback = (addr: string | undefined) => !!addr && (addr === '127.0.0.1' || addr === '::1' || addr === '::ffff:127.0.0.1' || addr.startsWith('127.'));

function apiPath(url: string): string {
  const path = url.split('?')[0];
  return path.startsWith(API_PREFIX) ? path.slice(API_PREFIX.length) || '/' : path;
}

const live = (f: Fault, now: number) => (f.until === null ? f.remaining > 0 : now < f.until);

function takeFault(state: State, method: string, url: string): Fault | null {
  const full = url.split('?')[0];
  const rel = apiPath(url);
  const now = Date.now();
  state.faults = state.faults.filter((f) => live(f, now));
  const fault = state.faults.find((f) => {
    if (f.method && f.method !== method) return false;
    if (f.path.endsWith('*')) {
      const prefix = f.path.slice(0, -1);
      return rel.startsWith(prefix) || full.startsWith(prefix);
    }
    return f.path === rel || f.path === full;
  });
  if (!fault) return null;
  if (fault.until === null) fault.remaining -= 1;
  state.faults = state.faults.filter((f) => live(f, now));
  return fault;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function validationMessage(err: { validation?: { instancePath: string; message?: string; params?: Record<string, unknown> }[]; validationContext?: string }) {
  return (err.validation ?? []).map((v) => {
    const where = v.instancePath ? v.instancePath.slice(1).replace(/\//g, '.') : (err.validationContext ?? 'body');
    if (v.params && typeof v.params.missingProperty === 'string') {
      const field = v.instancePath ? `${where}.${v.params.missingProperty}` : v.params.missingProperty;
      return { field, message: `${field} is required` };
    }
    return { field: where, message: `${where} ${v.message ?? 'is invalid'}` };
  });
}

export async function buildApp(build: BuildOptions = {}): Promise<{ app: FastifyInstance; ctx: Ctx }> {
  const options: SimOptions = { ...optionsFromEnv(), ...build.options };
  const app = Fastify({
    logger: build.logger ?? false,
    bodyLimit: 20 * 1024 * 1024,
    // Wrong types are refused, never coerced: "12" is not a number.
    ajv: { customOptions: { coerceTypes: false, allErrors: false, allowUnionTypes: true } },
  });

  const ctx: Ctx = {
    state: loadState(options.stateFile, options) ?? seedState(options, build.now),
    options,
    streams: new Set(),
    selfBase() {
      const addr = app.server.address();
      if (addr && typeof addr === 'object') {
        const host = addr.family === 'IPv6' ? `[${addr.address}]` : addr.address;
        return `http://${host === '0.0.0.0' || host === '[::]' ? '127.0.0.1' : host}:${addr.port}`;
      }
      return '';
    },
  };

  // JSON bodies: an empty body (common with "Content-Type: application/json" on body-less POSTs)
  // is no body; malformed text is a 400 with a message.
  // Fastify's own parser refuses "__proto__" and "constructor.prototype" keys.
  const json = app.getDefaultJsonParser('error', 'error');
  app.removeContentTypeParser('application/json');
  app.addContentTypeParser('application/json', { parseAs: 'string' }, (req, body, done) => {
    if (String(body).trim() === '') return done(null, undefined);
    json(req, String(body), (err, value) => {
      if (err) done(new ApiError(400, 'Malformed JSON in request body', 'INVALID_JSON'), undefined);
      else done(null, value);
    });
  });
  app.addContentTypeParser('*', { parseAs: 'buffer' }, (_req, body, done) => done(null, body));
  await app.register(multipart, { limits: { fileSize: 10 * 1024 * 1024, files: 1 } });

  app.decorateRequest('auth', null);
  app.decorateRequest('lateFault', null);

  app.addHook('onRequest', async (req: FastifyRequest, reply: FastifyReply) => {
    const path = req.url.split('?')[0];
    if (path.startsWith('/__sim/') || path === '/__sim') {
      if (!ctx.state.settings.controlRemote && (!isLoopback(req.ip) || !controlAllowed(req))) {
        throw new ApiError(403, 'Control endpoints answer loopback peers only', 'FORBIDDEN');
      }
      return;
    }
    if (Date.now() < ctx.state.settings.outageUntil) {
      reply.hijack();
      req.raw.socket.destroy();
      return reply;
    }
    const fault = takeFault(ctx.state, req.method, req.url);
    if (fault?.afterHandling) req.lateFault = fault;
    else if (fault) {
      if (fault.delayMs > 0) await sleep(fault.delayMs);
      if (fault.drop) {
        reply.hijack();
        req.raw.socket.destroy();
        return reply;
      }
      if (fault.status !== null && fault.text !== null) return reply.code(fault.status).type('text/plain').send(fault.text);
      if (fault.status !== null) return reply.code(fault.status).send(fault.body ?? envelope('Simulated failure', 'SIM_FAULT'));
    }
    // Unknown paths fall through to the 404 envelope without being asked for credentials.
    if (!path.startsWith(API_PREFIX) || path === `${API_PREFIX}/health` || !req.routeOptions.url) return;
    if (ctx.state.settings.ipBlocked) throw ipBlocked();
    sweepStaleSessions(ctx.state, Date.now());
    req.auth = await authenticate(ctx, req, req.routeOptions.config?.auth ?? 'user');
  });

  app.addHook('onSend', async (req, _reply, payload) => {
    const fault = req.lateFault;
    if (!fault) return payload;
    if (fault.delayMs > 0) await sleep(fault.delayMs);
    if (fault.drop) req.raw.socket.destroy();
    return payload;
  });

  app.addHook('onResponse', async (req, reply) => {
    const path = req.url.split('?')[0];
    if (path.startsWith('/__sim')) return;
    const journal = ctx.state.journal;
    journal.push({
      at: new Date().toISOString(),
      method: req.method,
      path,
      status: reply.statusCode,
      agentId: (req.headers['x-agent-id'] as string | undefined) ?? null,
      tenant: (req.headers['x-tenant-id'] as string | undefined) ?? null,
      authorized: !!req.auth,
    });
    if (journal.length > 5000) journal.splice(0, journal.length - 5000);
    if (build.activity && req.method !== 'GET' && req.method !== 'HEAD') {
      const agent = req.auth?.agentId ? ` agent=${req.auth.agentId.slice(0, 8)}` : '';
      const who = req.auth?.employee ? ` ${req.auth.employee.email}` : '';
      build.activity(`${new Date().toISOString().slice(11, 19)} ${req.method} ${path} → ${reply.statusCode}${who}${agent}`);
    }
  });

  app.setErrorHandler((err: Error & { statusCode?: number; validation?: never[]; validationContext?: string }, req, reply) => {
    if (err instanceof ApiError) {
      return reply.code(err.status).send(envelope(err.message, err.code, err.details, err.extra));
    }
    if (err.validation) {
      const details = validationMessage(err as never);
      return reply.code(400).send(envelope(details[0]?.message ?? 'Invalid request', 'VALIDATION_ERROR', details));
    }
    if (err.statusCode && err.statusCode >= 400 && err.statusCode < 500) {
      return reply.code(err.statusCode).send(envelope(err.message, 'BAD_REQUEST'));
    }
    req.log.error(err);
    return reply.code(500).send(envelope('Internal server error', 'INTERNAL_ERROR'));
  });

  app.setNotFoundHandler((req, reply) => {
    reply.code(404).send(envelope(`Route ${req.method} ${req.url.split('?')[0]} not found`, 'NOT_FOUND'));
  });

  app.get(`${API_PREFIX}/health`, { config: { auth: 'none' } }, async () => ({ ok: true }));

  registerAuth(app, ctx);
  registerAttendance(app, ctx);
  registerTasks(app, ctx);
  registerTracking(app, ctx);
  registerInactivity(app, ctx);
  registerMisc(app, ctx);
  registerSim(app, ctx, build.now);

  const sweeper =
    ctx.options.sweepEverySecs > 0
      ? setInterval(() => {
          sweepStaleSessions(ctx.state, Date.now());
          saveState(ctx.options.stateFile, ctx.state);
        }, ctx.options.sweepEverySecs * 1000)
      : null;
  sweeper?.unref();
  app.addHook('preClose', async () => {
    if (sweeper) clearInterval(sweeper);
    closeAllStreams(ctx);
  });
  app.addHook('onClose', async () => saveState(ctx.options.stateFile, ctx.state));

  return { app, ctx };
}
