import { beforeEach, describe, expect, it } from 'vitest';
import { sleep, type CallOptions, withSim } from './sim.js';

const sim = withSim();
let token: string;
beforeEach(async () => {
  token = (await sim.login()).accessToken;
});

describe('refusals in the service envelope', () => {
  const cases: { why: string; path: string; opts: () => CallOptions; status: number; code: string }[] = [
    { why: 'malformed JSON', path: '/attendance/me/keep-alive', opts: () => ({ token, raw: '{"idleSeconds": 1', method: 'POST' }), status: 400, code: 'INVALID_JSON' },
    { why: 'a prototype key', path: '/attendance/me/keep-alive', opts: () => ({ token, raw: '{"__proto__": {"idleSeconds": 1}}', method: 'POST' }), status: 400, code: 'INVALID_JSON' },
    { why: 'a number sent as text', path: '/attendance/me/keep-alive', opts: () => ({ token, body: { idleSeconds: '12' } }), status: 400, code: 'VALIDATION_ERROR' },
    { why: 'a list where an object belongs', path: '/attendance/me/clock-out', opts: () => ({ token, body: [1, 2] }), status: 400, code: 'VALIDATION_ERROR' },
    { why: 'a missing field', path: '/auth/2fa/verify', opts: () => ({ body: { code: '123456' } }), status: 400, code: 'VALIDATION_ERROR' },
    { why: 'a half position', path: '/attendance/me/clock-in', opts: () => ({ token, body: { lat: 1 } }), status: 400, code: 'VALIDATION_ERROR' },
    { why: 'an unknown path', path: '/attendance/me/nowhere', opts: () => ({ token }), status: 404, code: 'NOT_FOUND' },
    { why: 'an unknown path without credentials', path: '/no/such/thing', opts: () => ({ tenant: null }), status: 404, code: 'NOT_FOUND' },
    { why: 'no token', path: '/attendance/me/today', opts: () => ({}), status: 401, code: 'UNAUTHORIZED' },
    { why: 'a bad token', path: '/attendance/me/today', opts: () => ({ token: 'a.b.c' }), status: 401, code: 'TOKEN_INVALID' },
    { why: 'no workspace header', path: '/attendance/me/today', opts: () => ({ token, tenant: null }), status: 400, code: 'TENANT_REQUIRED' },
    { why: 'another workspace than the token’s', path: '/attendance/me/today', opts: () => ({ token, tenant: 'other' }), status: 404, code: 'TENANT_NOT_FOUND' },
    { why: 'a malformed agent id', path: '/attendance/me/today', opts: () => ({ token, agent: 'has spaces!' }), status: 400, code: 'INVALID_AGENT_ID' },
  ];

  it.each(cases)('$why → $status $code', async ({ path, opts, status, code }) => {
    const r = await sim.call(path, opts());
    expect(r.status).toBe(status);
    expect(r.body).toMatchObject({ success: false, code, error_code: code, message: expect.any(String) });
  });

  it('takes a body-less POST sent with a JSON content type', async () => {
    const r = await sim.call('/attendance/me/keep-alive', { token, raw: '', method: 'POST' });
    expect(r.status).toBe(200);
    expect(r.body.data.clockedIn).toBe(false);
  });

  it('sends a "date" header with every answer', async () => {
    const r = await sim.call('/tasks/me/active-timer', { token });
    expect(Number.isNaN(Date.parse(r.headers.get('date') ?? ''))).toBe(false);
  });
});

describe('address block', () => {
  it('refuses every call, sign-in included, with IP_BLOCKED until lifted', async () => {
    await sim.control('/ip-block', { blocked: true });
    for (const r of [await sim.call('/attendance/me/today', { token }), await sim.call('/auth/login', { body: { identifier: 'alex@demo.test', password: 'Pelmo#2026' } })]) {
      expect(r.status).toBe(403);
      expect(r.body).toMatchObject({ code: 'IP_BLOCKED', error_code: 'IP_BLOCKED' });
    }
    await sim.control('/ip-block', { blocked: false });
    expect((await sim.call('/attendance/me/today', { token })).status).toBe(200);
  });
});

describe('wrong desktop app', () => {
  it('refuses another build flavour with the details the gate shows, and lets the right one through', async () => {
    await sim.control('/wrong-app', { variant: 'desktop', downloadUrl: 'https://example.test/pelmo' });
    const wrong = await sim.call('/desktop-tracking/me/config', { token, headers: { 'x-app-variant': 'velqo' } });
    expect(wrong.status).toBe(403);
    expect(wrong.body).toMatchObject({ code: 'WRONG_DESKTOP_APP', details: { callerAppName: 'Velqo', requiredAppName: 'Pelmo HR', downloadUrl: 'https://example.test/pelmo' } });
    expect((await sim.call('/desktop-tracking/me/config', { token, headers: { 'x-app-variant': 'desktop' } })).status).toBe(200);
    // The native side sends no variant and is not judged by it.
    expect((await sim.call('/attendance/me/keep-alive', { token, body: {} })).status).toBe(200);
  });
});

describe('update check', () => {
  it.each([
    { set: {}, version: '1.0.20', force: false },
    { set: { minVersion: '1.1.0' }, version: '1.0.20', force: true },
    { set: { minVersion: '1.1.0' }, version: '1.1.0', force: false },
    { set: { minVersion: '1.1.0' }, version: 'unknown', force: true },
    { set: { forceUpdate: true }, version: '9.9.9', force: true },
  ])('force_update is $force for $version with $set', async ({ set, version, force }) => {
    await sim.control('/update', { latestVersion: '1.1.0', notes: 'Fixes.\nMore fixes.', ...set });
    for (const flavour of ['velqo-app', 'desktop-app']) {
      const r = await sim.call(`/${flavour}/check-update?version=${version}&target=linux`, { tenant: null, agent: null });
      expect(r.status).toBe(200);
      expect(r.body).toMatchObject({ force_update: force, latest_version: '1.1.0', download_url: `/${flavour}`, notes: 'Fixes.\nMore fixes.' });
    }
  });

  it('answers the desktop updater with 204 until a newer manifest is offered, and serves its files', async () => {
    const check = (version: string) => fetch(`${sim.base}/velqo-app/linux/x86_64/${version}`);
    expect((await check('1.0.20')).status).toBe(204);
    await fetch(`${sim.base}/__sim/updater/files/pelmo-desktop-1.0.21`, { method: 'PUT', headers: { 'content-type': 'application/octet-stream' }, body: 'ELF' });
    const manifest = { version: '1.0.21', notes: 'Faster sync.', packages: { binary: { url: `${sim.base}/velqo-app/files/pelmo-desktop-1.0.21`, signature: 'c2ln' } } };
    await sim.control('/updater', { manifest });
    expect(await (await check('1.0.20')).json()).toEqual(manifest);
    expect((await check('1.0.21')).status).toBe(204);
    expect(await (await fetch(manifest.packages.binary.url)).text()).toBe('ELF');
  });

  it('serves the download page it points to', async () => {
    const res = await fetch(`${sim.base}/velqo-app`);
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toContain('text/html');
  });
});

describe('injected faults', () => {
  it('fails the next N calls of a path with the status asked for, then answers normally', async () => {
    await sim.control('/faults', { path: '/attendance/me/keep-alive', status: 503, times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await sim.call('/attendance/me/keep-alive', { token, body: {} })).status);
    expect(statuses).toEqual([503, 503, 200]);
  });

  it('matches a method and a path prefix, and may carry the body to answer with', async () => {
    await sim.control('/faults', { path: '/tasks*', method: 'post', status: 403, body: { success: false, code: 'PERMISSION_DENIED', message: 'Permission denied' } });
    expect((await sim.call('/tasks?tab=my', { token })).status).toBe(200);
    const r = await sim.call('/tasks/101/time-entries/start', { token, method: 'POST' });
    expect(r.status).toBe(403);
    expect(r.body.code).toBe('PERMISSION_DENIED');
  });

  it('fails every matching call for a while when given a duration', async () => {
    await sim.control('/faults', { path: '*', status: 500, forSeconds: 1 });
    expect((await sim.call('/auth/me', { token })).status).toBe(500);
    expect((await sim.call('/attendance/me/today', { token })).status).toBe(500);
    await sleep(1050);
    expect((await sim.call('/auth/me', { token })).status).toBe(200);
    expect(await sim.control('/faults')).toEqual([]);
  });

  it('plays an outage: connections drop while the controls keep answering', async () => {
    await sim.control('/outage', { seconds: 1 });
    await expect(sim.call('/attendance/me/keep-alive', { token, body: {} })).rejects.toThrow();
    expect(await sim.control('/received/keepAlives')).toEqual([]);
    await sleep(1050);
    expect((await sim.call('/attendance/me/keep-alive', { token, body: {} })).status).toBe(200);
  });

  it('answers text that is not JSON when asked to', async () => {
    await sim.control('/faults', { path: '/auth/me', status: 502, text: '<html>Bad gateway</html>' });
    const r = await sim.call('/auth/me', { token });
    expect(r).toMatchObject({ status: 502, body: '<html>Bad gateway</html>' });
  });

  it('loses the answer of a call that took effect', async () => {
    await sim.control('/faults', { path: '/attendance/me/clock-in', drop: true, afterHandling: true });
    await expect(sim.call('/attendance/me/clock-in', { token, method: 'POST' })).rejects.toThrow();
    expect((await sim.call('/attendance/me/today', { token })).body.data.session_clock_in).not.toBeNull();
    await sim.control('/faults', { path: '/attendance/me/clock-out', delayMs: 2000, afterHandling: true });
    let answered = false;
    const slow = sim.call('/attendance/me/clock-out', { token, method: 'POST' }).then((r) => ((answered = true), r));
    while ((await sim.call('/attendance/me/today', { token })).body.data.session_clock_in !== null) await sleep(20);
    expect(answered).toBe(false); // closed on the service, answer still held back
    expect((await slow).status).toBe(200);
  });

  it('delays an answer, or drops the connection without one', async () => {
    await sim.control('/faults', { path: '/auth/me', delayMs: 300 });
    const t0 = Date.now();
    expect((await sim.call('/auth/me', { token })).status).toBe(200);
    expect(Date.now() - t0).toBeGreaterThanOrEqual(290);
    await sim.control('/faults', { path: '/auth/me', drop: true });
    await expect(sim.call('/auth/me', { token })).rejects.toThrow();
    await sleep(10);
    expect((await sim.call('/auth/me', { token })).status).toBe(200);
  });
});

describe('control endpoints', () => {
  it.each([
    { why: 'a web page’s origin', headers: { origin: 'https://evil.example' } },
    { why: 'a rebound host name', headers: { host: 'evil.example' } },
  ])('refuses a call with $why', async ({ headers }) => {
    const { request } = await import('node:http');
    const status = await new Promise<number>((ok, fail) => {
      const req = request(`${sim.base}/__sim/reset`, { method: 'POST', headers: { 'content-type': 'text/plain', ...headers } }, (res) => ok(res.statusCode ?? 0));
      req.on('error', fail);
      req.end('{}');
    });
    expect(status).toBe(403);
    expect((await sim.call('/attendance/me/today', { token })).status).toBe(200);
  });

  it('reset brings back the seed: sessions, settings and tokens', async () => {
    await sim.call('/attendance/me/clock-in', { token, method: 'POST' });
    await sim.control('/ip-block', { blocked: true });
    await sim.control('/reset', {});
    const fresh = await sim.login();
    expect((await sim.call('/attendance/me/today', { token: fresh.accessToken })).body.data.session_clock_in).toBeNull();
  });

  it('changes only the settings a control call names', async () => {
    await sim.control('/settings', { accessTtlSecs: 60, controlRemote: true, jwtSecret: 'chosen' });
    const { settings } = await sim.control('/state');
    expect(settings).toMatchObject({ accessTtlSecs: 60, controlRemote: false });
    expect(settings).not.toHaveProperty('jwtSecret');
    const { accessToken } = await sim.login();
    expect((await sim.call('/auth/me', { token: accessToken })).status).toBe(200);
  });

  it('keeps a request journal without the controls themselves', async () => {
    await sim.call('/attendance/me/today', { token });
    const journal = await sim.control('/requests?path=/attendance/me/today');
    expect(journal).toEqual([expect.objectContaining({ method: 'GET', status: 200, tenant: 'demo', authorized: true })]);
  });
});
