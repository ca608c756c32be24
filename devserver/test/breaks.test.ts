import { beforeEach, describe, expect, it } from 'vitest';
import { withSim } from './sim.js';

const sim = withSim({ staleSecs: 0 });
let token: string;
beforeEach(async () => {
  token = (await sim.login()).accessToken;
});

const get = (path: string, t = token) => sim.call(path, { token: t });
const post = (path: string, body?: unknown, t = token) => sim.call(path, { token: t, method: 'POST', body });
const pad = (n: number) => String(n).padStart(2, '0');
const localToday = () => {
  const d = new Date();
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};
const ago = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();

describe('inactivity policy and periods', () => {
  it('gives the policy in the shape the agent normalises', async () => {
    const p = (await get('/desktop-inactivity/me/policy')).body.data;
    expect(p).toMatchObject({
      inactivity: { enabled: true, timeoutSeconds: 300, breakReasons: expect.arrayContaining([{ code: 'meeting', label: 'Meeting' }]) },
      heartbeat: { intervalSeconds: 300 },
      idleClockOut: { enabled: true, thresholdSeconds: 600 },
    });
  });

  it('keeps one period per start: sent open, then closed', async () => {
    const startedAt = ago(20);
    expect((await post('/desktop-inactivity/me/periods', { periods: [{ startedAt, endedAt: null }] })).body.data).toEqual({ trackingEnabled: true, accepted: 1 });
    await post('/desktop-inactivity/me/periods', { periods: [{ startedAt, endedAt: ago(5) }] });
    const listed = (await get(`/desktop-inactivity/me/periods?from=${localToday()}&to=${localToday()}`)).body.data;
    expect(listed).toHaveLength(1);
    expect(listed[0]).toMatchObject({ started_at: startedAt, final_status: 'inactive', request_status: null });
    expect(listed[0].duration_seconds).toBeGreaterThanOrEqual(899);
    expect(listed[0].duration_seconds).toBeLessThanOrEqual(901);
    expect(await sim.control('/periods')).toEqual(listed);
  });

  it('answers trackingEnabled false once the company stops tracking, and stores nothing', async () => {
    await sim.control('/policy', { inactivity: { enabled: false } });
    expect((await post('/desktop-inactivity/me/periods', { periods: [{ startedAt: ago(10), endedAt: ago(1) }] })).body.data.trackingEnabled).toBe(false);
    expect((await get(`/desktop-inactivity/me/periods?from=${localToday()}&to=${localToday()}`)).body.data).toEqual([]);
  });

  it.each([
    { why: 'a start that is no time', periods: [{ startedAt: 'noon', endedAt: null }] },
    { why: 'an end before the start', periods: [{ startedAt: ago(5), endedAt: ago(10) }] },
    { why: 'a break of four hours', periods: [{ startedAt: ago(240), endedAt: ago(0) }] },
  ])('refuses $why', async ({ periods }) => {
    expect((await post('/desktop-inactivity/me/periods', { periods })).status).toBe(400);
  });

  describe('requests to count a break as work', () => {
    let periodId: number;
    beforeEach(async () => {
      await post('/desktop-inactivity/me/periods', { periods: [{ startedAt: ago(30), endedAt: ago(15) }] });
      periodId = (await get(`/desktop-inactivity/me/periods?from=${localToday()}&to=${localToday()}`)).body.data[0].id;
    });

    it.each([
      { body: { reasonCode: 'meeting' }, status: 201, reason: 'Meeting' },
      { body: { reasonCode: 'meeting', comment: 'Sprint review' }, status: 201, reason: 'Meeting — Sprint review' },
      { body: { reasonCode: 'other', comment: 'Whiteboarding' }, status: 201, reason: 'Whiteboarding' },
      { body: { reasonCode: 'other' }, status: 400, reason: null },
      { body: { reasonCode: 'napping' }, status: 400, reason: null },
      { body: { reason: 'No code' }, status: 400, reason: null },
    ])('with reasons in the policy: $body → $status', async ({ body, status, reason }) => {
      const r = await post('/desktop-inactivity/me/requests', { periodId, ...body });
      expect(r.status).toBe(status);
      if (reason) expect(r.body.data).toMatchObject({ request_status: 'pending', final_status: 'pending', request_reason: reason });
    });

    it('needs a description when the policy has no reasons, and takes one request per break', async () => {
      await sim.control('/policy', { inactivity: { breakReasons: [] } });
      expect((await post('/desktop-inactivity/me/requests', { periodId, reason: '  ' })).status).toBe(400);
      expect((await post('/desktop-inactivity/me/requests', { periodId, reason: 'Client call' })).status).toBe(201);
      expect((await post('/desktop-inactivity/me/requests', { periodId, reason: 'Again' })).body.code).toBe('REQUEST_EXISTS');
      await sim.control('/inactivity/decide', { periodId, approve: true });
      const [p] = (await get(`/desktop-inactivity/me/periods?from=${localToday()}&to=${localToday()}`)).body.data;
      expect(p).toMatchObject({ final_status: 'active', request_status: 'approved', request_reason: 'Client call' });
    });
  });
});

describe('regularization', () => {
  async function twoSessionsWithGap() {
    await post('/attendance/me/clock-in');
    await sim.control('/sessions/backdate', { seconds: 60 * 60 });
    await post('/attendance/me/clock-out', { clockedOutAt: ago(45) });
    await sim.control('/sessions/open', { at: ago(20), agentId: 'agent-aaaa-1111-2222-3333' });
  }

  it('reports the gap between two sessions of the day', async () => {
    await twoSessionsWithGap();
    const gaps = (await get(`/regularization/breaks?date=${localToday()}`)).body.data;
    expect(gaps).toHaveLength(1);
    expect(gaps[0].seconds).toBeGreaterThan(25 * 60 - 5);
    expect(gaps[0].seconds).toBeLessThan(25 * 60 + 5);
    expect((await get('/regularization/breaks')).status).toBe(400);
  });

  it('adds approved hours to the day and dates the approval', async () => {
    await twoSessionsWithGap();
    const [gap] = (await get(`/regularization/breaks?date=${localToday()}`)).body.data;
    const r = await post('/regularization/request', { date: localToday(), requestType: 'break', breakPeriods: [{ start: gap.start, end: gap.end }], reason: 'Meeting — Offsite' });
    expect(r.status).toBe(201);
    expect((await get('/regularization/my-requests')).body.data[0]).toMatchObject({
      request_type: 'break',
      date: localToday(),
      status: 'pending',
      reason: 'Meeting — Offsite',
      break_periods: [{ start: gap.start, end: gap.end }],
    });
    await sim.control('/regularization/decide', { requestId: r.body.data.id, approve: true });
    const today = (await get('/attendance/me/today')).body.data;
    expect(today.regularized_hours).toBeCloseTo(gap.seconds / 3600, 2);
    expect(today.regularization_last_approved_at).toEqual(expect.stringMatching(/Z$/));
  });

  it('refuses gap claims when the workspace forbids them, and says so in my-settings', async () => {
    await sim.control('/regularization/settings', { enabled: false });
    expect((await get('/regularization/my-settings')).body.data).toEqual({ enabled: false });
    const r = await post('/regularization/request', { date: localToday(), requestType: 'break', breakPeriods: [{ start: ago(30), end: ago(10) }], reason: 'x' });
    expect(r.body.code).toBe('REGULARIZATION_DISABLED');
  });

  it('answers the attendance alert, computed or set by the controls', async () => {
    const computed = (await get('/regularization/alert')).body.data;
    expect(computed).toEqual(expect.objectContaining({ show: expect.any(Boolean), date: expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/), issues: expect.any(Array) }));
    const set = { show: true, date: '2026-12-17', issues: ['missing_clock_out'], clockIn: '2026-12-17T09:00:00.000Z', clockOut: null };
    await sim.control('/alert', set);
    expect((await get('/regularization/alert')).body.data).toEqual(set);
  });
});

describe('biometric devices', () => {
  const device = { name: 'Lobby', ip: '10.0.0.5', port: 4370, deviceType: 'in', isPrimary: false };

  it('is for IT admins and HR managers only', async () => {
    expect((await get('/settings/biometric-devices')).body.code).toBe('PERMISSION_DENIED');
    const priya = (await sim.login('priya@demo.test')).accessToken;
    expect((await get('/settings/biometric-devices', priya)).body.data).toHaveLength(2);
  });

  it('adds, edits, syncs and deletes', async () => {
    const hr = (await sim.login('priya@demo.test')).accessToken;
    const created = await post('/settings/biometric-devices', device, hr);
    expect(created.status).toBe(201);
    const id = created.body.data.id;
    expect((await get('/settings/biometric-devices', hr)).body.data[0].id).toBe(id);
    const edited = await sim.call(`/settings/biometric-devices/${id}`, { token: hr, method: 'PATCH', body: { ...device, deviceType: 'out', isPrimary: true } });
    expect(edited.body.data).toMatchObject({ id, deviceType: 'out', isPrimary: true });
    expect((await post('/settings/biometric-devices/sync', { days: 7 }, hr)).status).toBe(202);
    expect((await sim.call(`/settings/biometric-devices/${id}`, { token: hr, method: 'DELETE' })).status).toBe(200);
    expect((await sim.call(`/settings/biometric-devices/${id}`, { token: hr, method: 'DELETE' })).status).toBe(404);
  });

  it.each([
    { why: 'a short address', body: { ...device, ip: '10.0.0' } },
    { why: 'an address group over 255', body: { ...device, ip: '999.1.1.1' } },
    { why: 'a port out of range', body: { ...device, port: 70000 } },
    { why: 'a port as text', body: { ...device, port: '4370' } },
    { why: 'an unknown direction', body: { ...device, deviceType: 'both' } },
    { why: 'a blank name', body: { ...device, name: '   ' } },
    { why: 'a sync of 16 days', body: { days: 16 }, path: '/settings/biometric-devices/sync' },
  ])('refuses $why', async ({ body, path }) => {
    const hr = (await sim.login('priya@demo.test')).accessToken;
    expect((await post(path ?? '/settings/biometric-devices', body, hr)).status).toBe(400);
  });
});
