import { beforeEach, describe, expect, it } from 'vitest';
import { AGENT_A, AGENT_B, withSim } from './sim.js';

const sim = withSim();
let token: string;
beforeEach(async () => {
  token = (await sim.login()).accessToken;
});

const as = (agent: string | null) => ({
  today: () => sim.call('/attendance/me/today', { token, agent }),
  clockIn: (body?: unknown) => sim.call('/attendance/me/clock-in', { token, agent, method: 'POST', body }),
  clockOut: (body?: unknown) => sim.call('/attendance/me/clock-out', { token, agent, method: 'POST', body }),
  keepAlive: (body: unknown = {}) => sim.call('/attendance/me/keep-alive', { token, agent, body }),
});
const A = as(AGENT_A);
const B = as(AGENT_B);

describe('clock-in and clock-out', () => {
  it('opens a session owned by the clocking device, reported by today', async () => {
    const r = await A.clockIn({ lat: 51.5, lng: -0.12 });
    expect(r.status).toBe(200);
    expect(r.body.data).toMatchObject({ clock_in: expect.stringMatching(/Z$/), is_late: expect.any(Boolean), late_by_minutes: expect.any(Number) });
    const today = (await A.today()).body.data;
    expect(today).toMatchObject({
      clock_in: r.body.data.clock_in,
      clock_out: null,
      session_clock_in: r.body.data.clock_in,
      session_owned_elsewhere: false,
      session_unowned: false,
      session_abandoned: false,
      total_hours: 0,
      regularized_hours: 0,
    });
    expect(today.sessions).toEqual([expect.objectContaining({ clock_in: r.body.data.clock_in, clock_out: null, close_reason: null })]);
  });

  it('answers a second clock-in with "Already clocked in" and a clock-out without a session with "Not clocked in"', async () => {
    await A.clockIn();
    const again = await B.clockIn();
    expect(again.status).toBe(400);
    expect(again.body.message).toBe('Already clocked in');
    expect((await A.clockOut()).status).toBe(200);
    const none = await A.clockOut({ reason: 'idle', idleSeconds: 700 });
    expect(none.status).toBe(400);
    expect(none.body.message).toBe('Not clocked in');
  });

  it('closes with the reason given and dates an automatic close back by the idle seconds', async () => {
    await sim.control('/settings', { staleSecs: 0 });
    await A.clockIn();
    await sim.control('/sessions/backdate', { seconds: 3600 });
    const before = Date.now();
    const r = await A.clockOut({ idleSeconds: 720, reason: 'native_idle' });
    expect(r.status).toBe(200);
    expect(r.body.success).toBe(true);
    const closedAt = Date.parse(r.body.data.clock_out);
    expect(before - closedAt).toBeGreaterThanOrEqual(719_000);
    expect(before - closedAt).toBeLessThan(730_000);
    expect(r.body.data.close_reason).toBe('native_idle');
    expect(r.body.data.total_hours).toBeCloseTo(0.8, 1);
    const today = (await A.today()).body.data;
    expect(today.clock_out).toBe(r.body.data.clock_out);
    expect(today.session_clock_in).toBeNull();
  });

  it('takes an explicit clockedOutAt and refuses one that is not a time', async () => {
    await A.clockIn();
    await sim.control('/sessions/backdate', { seconds: 600 });
    const at = new Date(Date.now() - 300_000).toISOString();
    expect((await A.clockOut({ clockedOutAt: 'yesterday' })).status).toBe(400);
    const r = await A.clockOut({ clockedOutAt: at, reason: 'lock', idleSeconds: 300 });
    expect(r.body.data).toMatchObject({ clock_out: at, close_reason: 'lock' });
  });

  it('refuses an idle clock-out that policy keeps inside the session, but not a lock', async () => {
    await sim.control('/policy', { inactivity: { keepIdleInSession: true } });
    await A.clockIn();
    const idle = await A.clockOut({ reason: 'idle', idleSeconds: 650 });
    expect(idle.status).toBe(200);
    expect(idle.body.suppressed).toBe('inactive_tracking');
    expect((await A.today()).body.data.session_clock_in).not.toBeNull();
    const lock = await A.clockOut({ reason: 'lock', idleSeconds: 650 });
    expect(lock.body.suppressed).toBeUndefined();
    expect((await A.today()).body.data.session_clock_in).toBeNull();
  });

  it('records clock-out bodies for tests to read back', async () => {
    await A.clockIn();
    await A.clockOut({ idleSeconds: 725, reason: 'native_idle' });
    const outs = await sim.control('/received/clockOuts');
    expect(outs).toEqual([expect.objectContaining({ agentId: AGENT_A, body: { idleSeconds: 725, reason: 'native_idle' }, outcome: 'closed' })]);
  });
});

describe('session ownership', () => {
  beforeEach(async () => {
    await A.clockIn();
  });

  it('tells each device whether the session is someone else’s', async () => {
    expect((await B.today()).body.data).toMatchObject({ session_owned_elsewhere: true, session_unowned: false });
    expect((await B.keepAlive({ idleSeconds: 3 })).body.data).toMatchObject({ clockedIn: true, ownedElsewhere: true });
    expect((await A.keepAlive({ idleSeconds: 3 })).body.data).toMatchObject({ clockedIn: true, ownedElsewhere: false });
  });

  it.each([
    { who: 'another device, automatic', agent: AGENT_B, body: { reason: 'native_idle', idleSeconds: 720 }, policy: 'automatic', status: 409 },
    { who: 'another device, manual', agent: AGENT_B, body: undefined, policy: 'automatic', status: 200 },
    { who: 'another device, manual, strict policy', agent: AGENT_B, body: undefined, policy: 'all', status: 409 },
    { who: 'the owner, automatic', agent: AGENT_A, body: { reason: 'idle', idleSeconds: 700 }, policy: 'all', status: 200 },
  ])('clock-out by $who answers $status', async ({ agent, body, policy, status }) => {
    await sim.control('/settings', { foreignClockOut: policy });
    const r = await as(agent).clockOut(body);
    expect(r.status).toBe(status);
    if (status === 409) {
      expect(r.body.code).toBe('SESSION_OWNED_BY_OTHER_DEVICE');
      expect((await A.today()).body.data.session_clock_in).not.toBeNull();
    }
  });

  it('follows the device that the controls make the owner', async () => {
    await sim.control('/sessions/own', { agentId: AGENT_B });
    expect((await A.keepAlive()).body.data.ownedElsewhere).toBe(true);
    expect((await A.clockOut({ reason: 'idle', idleSeconds: 700 })).status).toBe(409);
    await sim.control('/sessions/own', { agentId: null });
    expect((await A.today()).body.data).toMatchObject({ session_owned_elsewhere: false, session_unowned: true });
    expect((await A.keepAlive()).body.data.ownedElsewhere).toBe(false);
    expect((await A.clockOut({ reason: 'native_idle', idleSeconds: 700 })).status).toBe(409);
  });

  it('tells native keep-alives (no build flavour header) from the interface’s', async () => {
    await A.keepAlive({ idleSeconds: 7 });
    await sim.call('/attendance/me/keep-alive', { token, body: {}, headers: { 'x-app-variant': 'velqo' } });
    const kept = await sim.control('/received/keepAlives');
    expect(kept.map((k: { variant: string | null; idleSeconds: number | null; agentId: string }) => [k.variant, k.idleSeconds, k.agentId])).toEqual([
      [null, 7, AGENT_A],
      ['velqo', null, AGENT_A],
    ]);
  });

  it('reports a keep-alive without an open session as not clocked in', async () => {
    await A.clockOut();
    expect((await A.keepAlive({ idleSeconds: 1 })).body.data).toMatchObject({ clockedIn: false, ownedElsewhere: false });
    const kept = await sim.control('/received/keepAlives');
    expect(kept.map((k: { idleSeconds: number | null }) => k.idleSeconds)).toEqual([1]);
  });
});

describe('stale keep-alive sweep', () => {
  beforeEach(async () => {
    await sim.control('/settings', { staleSecs: 60 });
    await A.clockIn();
  });

  it('closes a silent device’s session at its last keep-alive with "stale_keepalive"', async () => {
    await sim.control('/sessions/backdate', { seconds: 120 });
    const session = (await sim.control('/sessions')).at(-1);
    const today = (await A.today()).body.data;
    expect(today.session_clock_in).toBeNull();
    expect(today.sessions[0]).toMatchObject({ close_reason: 'stale_keepalive', clock_out: session.lastKeepAliveAt });
    expect((await A.clockOut()).body.message).toBe('Not clocked in');
  });

  it('keeps a session alive while its owner reports, whatever other devices send', async () => {
    await sim.control('/sessions/backdate', { seconds: 50 });
    await A.keepAlive({ idleSeconds: 0 });
    await sim.control('/sessions/backdate', { seconds: 50 });
    expect((await sim.control('/sweep', {})).closed).toEqual([]);
    await B.keepAlive({ idleSeconds: 0 });
    await sim.control('/sessions/backdate', { seconds: 20 });
    expect((await sim.control('/sweep', {})).closed).toHaveLength(1);
  });

  it('by default allows three missed keep-alives of the workspace’s heartbeat', async () => {
    await sim.control('/settings', { staleSecs: null });
    await sim.control('/policy', { heartbeat: { intervalSeconds: 900 } });
    await sim.control('/sessions/backdate', { seconds: 2 * 905 });
    expect((await sim.control('/sweep', {})).closed).toEqual([]);
    await sim.control('/sessions/backdate', { seconds: 900 });
    expect((await sim.control('/sweep', {})).closed).toHaveLength(1);
  });

  it('leaves sessions that no device owns alone', async () => {
    await sim.control('/sessions/own', { agentId: null });
    await sim.control('/sessions/backdate', { seconds: 3600 });
    expect((await A.today()).body.data.session_clock_in).not.toBeNull();
  });
});

describe('other ways a session opens or ends', () => {
  it('reports a session still open from yesterday as today’s open session', async () => {
    const yesterday = new Date(Date.now() - 26 * 3600_000).toISOString();
    await sim.control('/sessions/open', { agentId: AGENT_A, at: yesterday });
    const today = (await A.today()).body.data;
    expect(today).toMatchObject({ clock_in: yesterday, clock_out: null, session_clock_in: yesterday });
    expect(today.sessions).toEqual([expect.objectContaining({ clock_in: yesterday, clock_out: null })]);
  });

  it('marks a session left open as abandoned', async () => {
    await A.clockIn();
    await sim.control('/sessions/close', { reason: 'abandoned' });
    const today = (await A.today()).body.data;
    expect(today).toMatchObject({ session_clock_in: null, clock_out: null, session_abandoned: true });
    expect((await A.clockIn()).status).toBe(200);
    const out = await A.clockOut();
    expect((await A.today()).body.data).toMatchObject({ session_abandoned: false, clock_out: out.body.data.clock_out });
  });

  it('turns biometric punches into unowned sessions and reports the last punch', async () => {
    await sim.control('/biometric/punch', { deviceType: 'in' });
    expect((await A.today()).body.data).toMatchObject({ session_unowned: true, session_owned_elsewhere: false });
    const punch = (await sim.call('/attendance/me/last-biometric-punch', { token })).body.data;
    expect(punch).toMatchObject({ deviceType: 'in', deviceName: 'Main Gate Scanner', recordTime: expect.stringMatching(/Z$/) });
    await sim.control('/biometric/punch', { deviceType: 'out' });
    expect((await A.today()).body.data.sessions[0].close_reason).toBe('biometric');
  });
});

describe('update and policy gates on clock-in', () => {
  it.each([
    { version: '1.0.20', code: 'DESKTOP_UPDATE_REQUIRED' },
    { version: undefined, code: 'DESKTOP_VERSION_UNKNOWN' },
  ])('refuses version $version with $code', async ({ version, code }) => {
    await sim.control('/update', { minVersion: '1.1.0' });
    const headers: Record<string, string> = version ? { 'x-app-version': version } : {};
    const r = await sim.call('/attendance/me/clock-in', { token, method: 'POST', headers: version ? headers : { 'x-app-version': '' } });
    expect(r.body.code).toBe(code);
    expect(r.body.details).toEqual({ currentVersion: version ?? null, minVersion: '1.1.0' });
  });

  it('lets the update message be left out so the app shows its own', async () => {
    await sim.control('/update', { minVersion: '1.1.0', message: '' });
    const r = await A.clockIn();
    expect(r.body.code).toBe('DESKTOP_UPDATE_REQUIRED');
    expect(r.body).not.toHaveProperty('message');
  });

  it('accepts a new enough version and refuses desktop clock-in when the policy turns it off', async () => {
    await sim.control('/update', { minVersion: '1.0.9' });
    expect((await A.clockIn()).status).toBe(200);
    await A.clockOut();
    await sim.control('/config', { clockInEnabled: false });
    expect((await A.clockIn()).body.code).toBe('DESKTOP_CLOCK_IN_DISABLED');
  });
});

describe('shift and week', () => {
  it('gives the shift and a week of logs with the schedule and holidays', async () => {
    expect((await sim.call('/attendance/shift', { token })).body.data).toMatchObject({ start_time: '09:00:00', end_time: '17:30:00', break_minutes: 30 });
    const y = new Date().getFullYear();
    const r = await sim.call(`/attendance/me/logs?from=${y}-12-22&to=${y}-12-28`, { token });
    expect(r.status).toBe(200);
    const { logs, shift_schedule, holidays } = r.body.data;
    expect(logs).toEqual([]);
    const expected = [22, 23, 24, 25, 26, 27, 28].map((d) => {
      const weekday = new Date(y, 11, d).getDay();
      return [`${y}-12-${d}`, d === 25 || weekday === 0 || weekday === 6];
    });
    expect(shift_schedule.map((d: { date: string; isOff: boolean }) => [d.date, d.isOff])).toEqual(expected);
    expect(shift_schedule[0]).toMatchObject({ startTime: '09:00:00', endTime: '17:30:00', breakMinutes: 30, shiftName: 'General' });
    expect(holidays).toEqual([{ date: `${y}-12-25`, name: 'Christmas Day' }]);
  });

  it('lists the days with sessions, with worked hours of closed sessions only', async () => {
    await sim.control('/settings', { staleSecs: 0 });
    await A.clockIn();
    await sim.control('/sessions/backdate', { seconds: 600 });
    await A.clockOut();
    await A.clockIn();
    const today = new Date();
    const date = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
    const { logs } = (await sim.call(`/attendance/me/logs?from=${date}&to=${date}`, { token })).body.data;
    expect(logs).toHaveLength(1);
    expect(logs[0]).toMatchObject({ date, clock_out: null, regularized_hours: 0, regularization_last_approved_at: null });
    expect(logs[0].total_hours).toBeCloseTo(0.17, 1);
    expect(logs[0].sessions).toHaveLength(2);
  });

  it.each(['from=2026-12-21', 'from=2026-02-30&to=2026-03-01', 'from=2026-12-27&to=2026-12-21', 'from=21-12-2026&to=2026-12-27'])('refuses the range %s', async (q) => {
    expect((await sim.call(`/attendance/me/logs?${q}`, { token })).status).toBe(400);
  });
});
