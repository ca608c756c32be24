import { beforeEach, describe, expect, it } from 'vitest';
import { withSim } from './sim.js';

const sim = withSim();
let token: string;
beforeEach(async () => {
  token = (await sim.login()).accessToken;
});

const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 4, 0xff, 0xd9]);

async function presign(count?: number) {
  const r = await sim.call('/desktop-tracking/me/screenshots/presign', { token, body: count === undefined ? {} : { count } });
  expect(r.status).toBe(200);
  return r.body.data.uploads as { mode: string; uploadUrl?: string; key: string }[];
}

const put = (url: string, bytes: Buffer = JPEG) => fetch(url, { method: 'PUT', headers: { 'content-type': 'image/jpeg' }, body: new Uint8Array(bytes) });

describe('screenshot upload through presigned addresses', () => {
  it('presign → PUT → confirm stores the bytes on the simulator', async () => {
    const [upload] = await presign();
    expect(upload.mode).toBe('s3');
    expect(upload.uploadUrl!.startsWith(`${sim.base}/storage/`)).toBe(true);
    const res = await put(upload.uploadUrl!);
    expect(res.status).toBe(200);
    const confirm = await sim.call('/desktop-tracking/me/screenshots/confirm', {
      token,
      body: { screenshots: [{ key: upload.key, capturedAt: new Date().toISOString(), activeApp: 'Firefox', activeWindowTitle: 'Docs' }] },
    });
    expect(confirm.status).toBe(200);
    expect(confirm.body.data).toMatchObject({ confirmed: 1, rejected: [] });
    const stored = await fetch(`${sim.base}/__sim/objects/${upload.key}`);
    expect(Buffer.from(await stored.arrayBuffer())).toEqual(JPEG);
    const [listed] = await sim.control('/objects');
    expect(listed).toMatchObject({ key: upload.key, size: JPEG.length, contentType: 'image/jpeg', confirmed: expect.objectContaining({ activeApp: 'Firefox' }) });
  });

  it('hands out as many addresses as asked for, each for its own key', async () => {
    const uploads = await presign(3);
    expect(new Set(uploads.map((u) => u.key)).size).toBe(3);
  });

  it.each([
    { why: 'a changed signature', url: (u: string) => u.replace(/signature=[0-9a-f]{4}/, 'signature=0000'), status: 403 },
    { why: 'a changed expiry', url: (u: string) => u.replace(/expires=(\d+)/, (_m, e) => `expires=${Number(e) + 1}`), status: 403 },
    { why: 'another key', url: (u: string) => u.replace('/storage/screenshots/', '/storage/screenshots/x'), status: 403 },
  ])('refuses a PUT with $why', async ({ url, status }) => {
    const [upload] = await presign();
    expect((await put(url(upload.uploadUrl!))).status).toBe(status);
  });

  it('refuses a PUT of another content type', async () => {
    const [upload] = await presign();
    const res = await fetch(upload.uploadUrl!, { method: 'PUT', headers: { 'content-type': 'application/octet-stream' }, body: new Uint8Array(JPEG) });
    expect(res.status).toBe(403);
    expect((await put(upload.uploadUrl!)).status).toBe(200);
  });

  it('takes each object once', async () => {
    const [upload] = await presign();
    expect((await put(upload.uploadUrl!)).status).toBe(200);
    expect((await put(upload.uploadUrl!)).status).toBe(409);
  });

  it('refuses with 422 a confirm whose keys were never uploaded, and keeps the good ones of a mixed batch', async () => {
    const [done, missing] = await presign(2);
    const at = new Date().toISOString();
    const none = await sim.call('/desktop-tracking/me/screenshots/confirm', { token, body: { screenshots: [{ key: missing.key, capturedAt: at }] } });
    expect(none.status).toBe(422);
    await put(done.uploadUrl!);
    const mixed = await sim.call('/desktop-tracking/me/screenshots/confirm', {
      token,
      body: {
        screenshots: [
          { key: done.key, capturedAt: at },
          { key: missing.key, capturedAt: at },
        ],
      },
    });
    expect(mixed.body.data).toMatchObject({ confirmed: 1, rejected: [missing.key] });
  });

  it.each([
    { mode: 'direct', expect: [{ mode: 'direct' }] },
    { mode: 'none', expect: [] },
  ])('offers no storage address in mode $mode', async ({ mode, expect: uploads }) => {
    await sim.control('/settings', { presignMode: mode });
    expect(await presign()).toMatchObject(uploads);
  });

  it('takes a direct upload as base64 and refuses text that is not base64', async () => {
    const body = { capturedAt: new Date().toISOString(), imageBase64: JPEG.toString('base64'), activeApp: null, activeWindowTitle: null };
    const ok = await sim.call('/desktop-tracking/me/screenshots', { token, body });
    expect(ok.status).toBe(201);
    const stored = await fetch(`${sim.base}/__sim/objects/${ok.body.data.key}`);
    expect(Buffer.from(await stored.arrayBuffer())).toEqual(JPEG);
    expect((await sim.call('/desktop-tracking/me/screenshots', { token, body: { ...body, imageBase64: 'not base64!' } })).status).toBe(400);
  });

  it('reads the size of an uploaded JPEG, and none from bytes that are not one', async () => {
    // Start of image, a baseline frame header of 64×32 with three components, end of image.
    const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 0x4a, 0x46, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x20, 0x00, 0x40, 0x03, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1, 0xff, 0xd9]);
    const [a, b] = await presign(2);
    await put(a.uploadUrl!, jpeg);
    await put(b.uploadUrl!, Buffer.from('not an image'));
    const objects = await sim.control('/objects');
    const image = (key: string) => objects.find((o: { key: string }) => o.key === key).image;
    expect(image(a.key)).toEqual({ format: 'jpeg', width: 64, height: 32 });
    expect(image(b.key)).toBeNull();
  });

  it('refuses presign while screenshots are turned off', async () => {
    await sim.control('/config', { screenshot: { enabled: false } });
    expect((await sim.call('/desktop-tracking/me/screenshots/presign', { token, body: {} })).body.code).toBe('SCREENSHOTS_DISABLED');
  });
});

describe('event stream', () => {
  async function open(authToken = token) {
    const ac = new AbortController();
    const res = await fetch(`${sim.base}/api/v1/sse/events`, { headers: { authorization: `Bearer ${authToken}`, 'x-tenant-id': 'demo', accept: 'text/event-stream' }, signal: ac.signal });
    return { res, ac };
  }

  async function readUntil(res: Response, needle: string) {
    const reader = res.body!.getReader();
    let text = '';
    while (!text.includes(needle)) {
      const { value, done } = await reader.read();
      if (done) break;
      text += new TextDecoder().decode(value);
    }
    return text;
  }

  it('sends "config_refresh" when the configuration changes', async () => {
    const { res, ac } = await open();
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toContain('text/event-stream');
    await sim.control('/config', { screenshot: { intervalSeconds: 120 } });
    expect(await readUntil(res, 'event: config_refresh')).toMatch(/event: config_refresh\ndata: .*\n\n/);
    ac.abort();
    const cfg = (await sim.call('/desktop-tracking/me/config', { token })).body.data;
    expect(cfg.screenshot).toEqual({ enabled: true, intervalSeconds: 120 });
  });

  it('refuses a stream without a valid token', async () => {
    const { res } = await open('bad');
    expect(res.status).toBe(401);
  });
});

describe('reports the agent sends', () => {
  // an hour ago: the service takes a week's reports only
  const at = (minutes: number) => new Date(Date.now() - 3_600_000 + minutes * 60_000).toISOString();
  const weekAgo = new Date(Date.now() - 8 * 86_400_000).toISOString();
  const sample = { sampledAt: at(0), intervalSeconds: 60, idleSeconds: 4, appearedActive: true, screenChanged: false, windowChanged: true, activeApp: 'Code' };
  const segment = { appName: 'Firefox', windowTitle: 'Docs', isBrowser: true, startedAt: at(0), endedAt: at(5), durationSeconds: 300 };
  const violation = { blockType: 'app', matchedValue: 'steam', windowTitle: 'Steam', actionTaken: 'warned', occurredAt: at(0) };

  it.each([
    { path: '/desktop-tracking/me/activity-samples', body: { samples: [sample] }, kind: 'activitySamples' },
    { path: '/desktop-tracking/me/app-usage', body: { segments: [segment] }, kind: 'appUsage' },
    { path: '/desktop-tracking/me/violations', body: violation, kind: 'violations' },
  ])('keeps what $path received for read-back', async ({ path, body, kind }) => {
    const r = await sim.call(path, { token, body });
    expect(r.status).toBeLessThan(300);
    expect(r.body.success).toBe(true);
    const got = await sim.control(`/received/${kind}`);
    expect(got).toHaveLength(1);
    expect(got[0]).toMatchObject(kind === 'violations' ? violation : kind === 'appUsage' ? segment : sample);
  });

  it.each([
    { why: 'a sample with text idle seconds', path: '/desktop-tracking/me/activity-samples', body: { samples: [{ ...sample, idleSeconds: '4' }] } },
    { why: 'a sample time that is no time', path: '/desktop-tracking/me/activity-samples', body: { samples: [{ ...sample, sampledAt: 'yesterday at ten o’clock' }] } },
    { why: 'a segment that ends before it starts', path: '/desktop-tracking/me/app-usage', body: { segments: [{ ...segment, endedAt: at(-60) }] } },
    { why: 'a segment shorter than a second', path: '/desktop-tracking/me/app-usage', body: { segments: [{ ...segment, durationSeconds: 0 }] } },
    { why: 'a violation with an unknown action', path: '/desktop-tracking/me/violations', body: { ...violation, actionTaken: 'ignored' } },
    { why: 'a sample of more than a week ago', path: '/desktop-tracking/me/activity-samples', body: { samples: [{ ...sample, sampledAt: weekAgo }] } },
    { why: 'a segment of more than a week ago', path: '/desktop-tracking/me/app-usage', body: { segments: [{ ...segment, startedAt: weekAgo, endedAt: at(0) }] } },
    { why: 'a violation of more than a week ago', path: '/desktop-tracking/me/violations', body: { ...violation, occurredAt: weekAgo } },
    { why: 'samples that are not a list', path: '/desktop-tracking/me/activity-samples', body: { samples: sample } },
  ])('refuses $why with 400', async ({ path, body }) => {
    const r = await sim.call(path, { token, body });
    expect(r.status).toBe(400);
    expect(r.body.message).toEqual(expect.any(String));
  });
});

describe('items sent again with their keys are stored once', () => {
  const now = () => new Date().toISOString();
  const sample = (key?: string) => ({ sampledAt: now(), intervalSeconds: 60, idleSeconds: 0, appearedActive: true, screenChanged: true, windowChanged: false, activeApp: null, ...(key ? { idempotencyKey: key } : {}) });
  const segment = (key?: string) => ({ appName: 'Editor', windowTitle: 'notes', isBrowser: false, startedAt: now(), endedAt: now(), durationSeconds: 5, ...(key ? { idempotencyKey: key } : {}) });

  it.each([
    { kind: 'activitySamples', path: '/desktop-tracking/me/activity-samples', field: 'samples', item: sample },
    { kind: 'appUsage', path: '/desktop-tracking/me/app-usage', field: 'segments', item: segment },
  ])('$field: a batch sent again is answered as before and adds nothing; items without a key are stored each time', async ({ kind, path, field, item }) => {
    const batch = [item('k-1'), item('k-2'), item()];
    const first = await sim.call(path, { token, body: { [field]: batch } });
    const again = await sim.call(path, { token, body: { [field]: batch } });
    expect(first.status).toBe(200);
    expect(again.status).toBe(200);
    expect(again.body).toEqual(first.body);
    const got = (await sim.control(`/received/${kind}`)) as { idempotencyKey?: string }[];
    expect(got.map((g) => g.idempotencyKey ?? null)).toEqual(['k-1', 'k-2', null, null]);
    // keys are a user's own: the same key from another user is another item
    const other = (await sim.login('mei@demo.test')).accessToken;
    await sim.call(path, { token: other, body: { [field]: [item('k-1')] } });
    expect(await sim.control(`/received/${kind}`)).toHaveLength(5);
  });

  it('a violation sent again under the same Idempotency-Key is answered as the first time and recorded once', async () => {
    const body = { blockType: 'app', matchedValue: 'Steam', windowTitle: 'Store', actionTaken: 'warned', occurredAt: now() };
    const send = (key: string) => sim.call('/desktop-tracking/me/violations', { token, body, headers: { 'idempotency-key': key } });
    const first = await send('v-1');
    const again = await send('v-1');
    await send('v-2');
    expect([first.status, again.status]).toEqual([201, 201]);
    expect(again.body).toEqual(first.body);
    expect(await sim.control('/received/violations')).toHaveLength(2);
  });

  it('a break is one period by its key: open, closed, and sent again; closed even after the policy was turned off', async () => {
    const startedAt = new Date(Date.now() - 20 * 60_000).toISOString();
    const endedAt = new Date(Date.now() - 5 * 60_000).toISOString();
    await sim.control('/policy', { inactivity: { enabled: true } });
    const send = (p: Record<string, unknown>) => sim.call('/desktop-inactivity/me/periods', { token, body: { periods: [p] } });
    await send({ startedAt, endedAt: null, idempotencyKey: 'p-1' });
    await sim.control('/policy', { inactivity: { enabled: false } });
    const off = await send({ startedAt, endedAt, idempotencyKey: 'p-1' });
    expect(off.body.data.trackingEnabled).toBe(false);
    await sim.control('/policy', { inactivity: { enabled: true } });
    await send({ startedAt, endedAt, idempotencyKey: 'p-1' });
    const today = new Date().toLocaleDateString('en-CA');
    const periods = await sim.call(`/desktop-inactivity/me/periods?from=${today}&to=${today}`, { token });
    expect(periods.body.data).toEqual([expect.objectContaining({ started_at: startedAt, ended_at: endedAt })]);
  });
});
