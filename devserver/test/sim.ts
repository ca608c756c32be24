import { afterAll, beforeAll, beforeEach } from 'vitest';
import { buildApp } from '../src/app.js';
import type { SimOptions } from '../src/settings.js';

export const DEMO = { tenant: 'demo', email: 'alex@demo.test', password: 'Pelmo#2026' };
export const AGENT_A = 'agent-aaaa-1111-2222-3333';
export const AGENT_B = 'agent-bbbb-4444-5555-6666';

// The simulator's JSON answers, which the tests read field by field without declaring their shape.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- see above
type Json = any;

export interface Answer {
  status: number;
  body: Json;
  headers: Headers;
}

export interface CallOptions {
  method?: string;
  body?: unknown;
  raw?: string;
  token?: string | null;
  agent?: string | null;
  tenant?: string | null;
  headers?: Record<string, string>;
}

// A simulator on an ephemeral loopback port, spoken to over real HTTP.
export async function startSim(options: Partial<SimOptions> = {}) {
  const { app, ctx } = await buildApp({ options: { sweepEverySecs: 0, ...options } });
  await app.listen({ port: 0, host: '127.0.0.1' });
  const base = ctx.selfBase();

  async function call(path: string, o: CallOptions = {}): Promise<Answer> {
    const headers: Record<string, string> = { 'x-app-source': 'desktop', 'x-app-version': '1.0.20', ...o.headers };
    if (o.tenant !== null) headers['x-tenant-id'] = o.tenant ?? DEMO.tenant;
    if (o.agent !== null) headers['x-agent-id'] = o.agent ?? AGENT_A;
    if (o.token) headers.authorization = `Bearer ${o.token}`;
    let body: string | undefined;
    if (o.raw !== undefined || o.body !== undefined) {
      headers['content-type'] = 'application/json';
      body = o.raw ?? JSON.stringify(o.body);
    }
    const res = await fetch(`${base}/api/v1${path}`, { method: o.method ?? (body === undefined ? 'GET' : 'POST'), headers, body });
    const text = await res.text();
    let parsed: unknown = text;
    try {
      parsed = text ? JSON.parse(text) : null;
    } catch {
      /* not JSON: keep the text */
    }
    return { status: res.status, body: parsed, headers: res.headers };
  }

  async function control(path: string, body?: unknown, method = body === undefined ? 'GET' : 'POST'): Promise<Json> {
    const res = await fetch(`${base}/__sim${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`control ${path} answered ${res.status}: ${text}`);
    return text ? JSON.parse(text) : null;
  }

  async function login(email = DEMO.email, password = DEMO.password): Promise<{ accessToken: string; refreshToken: string }> {
    const r = await call('/auth/login', { body: { identifier: email, password } });
    if (r.status !== 200 || !r.body.data.accessToken) throw new Error(`login ${email}: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body.data;
  }

  return { app, ctx, base, call, control, login, close: () => app.close() };
}

export type Sim = Awaited<ReturnType<typeof startSim>>;

export const jwtPayload = (token: string) => JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString());
export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// One simulator per test file, reset to the seed before each test. The returned object forwards
// to the running instance, so test files can hold it from the start.
export function withSim(options: Partial<SimOptions> = {}) {
  let current: Sim | undefined;
  const running = () => {
    if (!current) throw new Error('simulator not started');
    return current;
  };
  beforeAll(async () => {
    current = await startSim(options);
  });
  afterAll(() => current?.close());
  beforeEach(() => running().control('/reset', {}));
  return {
    get base() {
      return running().base;
    },
    call: (path: string, o?: CallOptions) => running().call(path, o),
    control: (path: string, body?: unknown, method?: string) => running().control(path, body, method),
    login: (email?: string, password?: string) => running().login(email, password),
  };
}
