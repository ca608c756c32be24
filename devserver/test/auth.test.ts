import { describe, expect, it } from 'vitest';
import { DEMO, jwtPayload, sleep, withSim } from './sim.js';

const sim = withSim();

describe('sign-in', () => {
  it.each([
    { who: 'plain staff', email: 'alex@demo.test', password: 'Pelmo#2026', twoFactor: false, reset: false, tokens: true },
    { who: 'two-factor account', email: 'sam@demo.test', password: 'Pelmo#2026', twoFactor: true, reset: false, tokens: false },
    { who: 'first-login account', email: 'jordan@demo.test', password: 'Welcome#2026', twoFactor: false, reset: true, tokens: false },
    { who: 'employee code as identifier', email: 'emp-001', password: 'Pelmo#2026', twoFactor: false, reset: false, tokens: true },
  ])('$who', async ({ email, password, twoFactor, reset, tokens }) => {
    const r = await sim.call('/auth/login', { body: { identifier: email, password } });
    expect(r.status).toBe(200);
    expect(r.body.success).toBe(true);
    expect(r.body.data.requiresTwoFactor).toBe(twoFactor);
    expect(r.body.data.requiresPasswordReset).toBe(reset);
    expect(typeof r.body.data.accessToken === 'string').toBe(tokens);
    expect(typeof r.body.data.refreshToken === 'string').toBe(tokens);
    expect(typeof r.body.data.tempToken === 'string').toBe(!tokens);
  });

  it.each([
    { why: 'wrong password', body: { identifier: DEMO.email, password: 'nope' }, tenant: 'demo', status: 401, code: 'INVALID_CREDENTIALS' },
    { why: 'unknown account', body: { identifier: 'who@demo.test', password: 'x' }, tenant: 'demo', status: 401, code: 'INVALID_CREDENTIALS' },
    { why: 'unknown workspace', body: { identifier: DEMO.email, password: DEMO.password }, tenant: 'nowhere', status: 404, code: 'TENANT_NOT_FOUND' },
    { why: 'missing password', body: { identifier: DEMO.email }, tenant: 'demo', status: 400, code: 'VALIDATION_ERROR' },
  ])('refuses $why', async ({ body, tenant, status, code }) => {
    const r = await sim.call('/auth/login', { body, tenant });
    expect(r.status).toBe(status);
    expect(r.body).toMatchObject({ success: false, code, error_code: code });
    expect(r.body.message).toEqual(expect.any(String));
  });

  it('issues a signed JWT whose payload carries exp, and /auth/me reads it', async () => {
    const { accessToken } = await sim.login();
    expect(accessToken.split('.')).toHaveLength(3);
    const claims = jwtPayload(accessToken);
    expect(claims.exp - claims.iat).toBe(900);
    const me = await sim.call('/auth/me', { token: accessToken });
    expect(me.status).toBe(200);
    expect(me.body.data).toMatchObject({ email: DEMO.email, roleNames: ['Employee'], employee: { id: 1, first_name: 'Alex', last_name: 'Morgan' } });
  });

  it('refuses a token with a forged signature, another workspace or none at all', async () => {
    const { accessToken } = await sim.login();
    const [h, p] = accessToken.split('.');
    const forged = `${h}.${Buffer.from(JSON.stringify({ ...jwtPayload(accessToken), sub: '2' })).toString('base64url')}.${accessToken.split('.')[2]}`;
    for (const token of [forged, `${h}.${p}.AAAA`, 'not-a-jwt', '']) {
      const r = await sim.call('/auth/me', { token });
      expect(r.status, token).toBe(401);
    }
  });

  it('expires access tokens after the lifetime set for tests', async () => {
    // "exp" is in whole seconds, so a 2-second token lives more than one second and at most two.
    await sim.control('/settings', { accessTtlSecs: 2 });
    const { accessToken } = await sim.login();
    expect((await sim.call('/auth/me', { token: accessToken })).status).toBe(200);
    await sleep(2100);
    const r = await sim.call('/auth/me', { token: accessToken });
    expect(r.status).toBe(401);
    expect(r.body.code).toBe('TOKEN_EXPIRED');
  });
});

describe('two-factor and first-login flows', () => {
  async function tempToken(email: string, password: string) {
    return (await sim.call('/auth/login', { body: { identifier: email, password } })).body.data.tempToken as string;
  }

  it('verifies the fixed test code and refuses a wrong one', async () => {
    const temp = await tempToken('sam@demo.test', 'Pelmo#2026');
    const wrong = await sim.call('/auth/2fa/verify', { body: { tempToken: temp, code: '000000' } });
    expect(wrong.status).toBe(401);
    expect(wrong.body.message).toBe('Invalid verification code');
    const ok = await sim.call('/auth/2fa/verify', { body: { tempToken: temp, code: '123456' } });
    expect(ok.status).toBe(200);
    expect(ok.body.data.requiresPasswordReset).toBe(false);
    const me = await sim.call('/auth/me', { token: ok.body.data.accessToken });
    expect(me.body.data.roleNames).toEqual(['IT Admin']);
  });

  it('takes a backup code once', async () => {
    const first = await sim.call('/auth/2fa/verify', { body: { tempToken: await tempToken('sam@demo.test', 'Pelmo#2026'), code: '24681357' } });
    expect(first.status).toBe(200);
    const again = await sim.call('/auth/2fa/verify', { body: { tempToken: await tempToken('sam@demo.test', 'Pelmo#2026'), code: '24681357' } });
    expect(again.status).toBe(401);
  });

  it('does not accept a two-factor token where a reset token belongs, nor the reverse', async () => {
    const twoFactor = await tempToken('sam@demo.test', 'Pelmo#2026');
    const reset = await tempToken('jordan@demo.test', 'Welcome#2026');
    expect((await sim.call('/auth/first-login/reset-password', { body: { tempToken: twoFactor, newPassword: 'Something#9' } })).status).toBe(401);
    expect((await sim.call('/auth/2fa/verify', { body: { tempToken: reset, code: '123456' } })).status).toBe(401);
  });

  it('asks for the second factor first and then the new password when an account needs both', async () => {
    await sim.control('/accounts', { email: 'jordan@demo.test', twoFactor: true });
    const temp = await tempToken('jordan@demo.test', 'Welcome#2026');
    const verified = await sim.call('/auth/2fa/verify', { body: { tempToken: temp, code: '123456' } });
    expect(verified.body.data).toMatchObject({ requiresPasswordReset: true, tempToken: expect.any(String) });
    expect(verified.body.data.accessToken).toBeUndefined();
    const done = await sim.call('/auth/first-login/reset-password', { body: { tempToken: verified.body.data.tempToken, newPassword: 'Fresh#Start1' } });
    expect(done.body.data.accessToken).toEqual(expect.any(String));
  });

  it('refuses an account made inactive, at sign-in and with its existing token', async () => {
    const { accessToken } = await sim.login();
    await sim.control('/accounts', { status: 'inactive' });
    expect((await sim.call('/auth/login', { body: { identifier: DEMO.email, password: DEMO.password } })).body.code).toBe('ACCOUNT_INACTIVE');
    expect((await sim.call('/auth/me', { token: accessToken })).status).toBe(401);
  });

  it('sets the new password at first sign-in, after which only it works', async () => {
    const temp = await tempToken('jordan@demo.test', 'Welcome#2026');
    const short = await sim.call('/auth/first-login/reset-password', { body: { tempToken: temp, newPassword: 'short' } });
    expect(short.status).toBe(400);
    expect(short.body.message).toBe('Password must be at least 8 characters');
    const ok = await sim.call('/auth/first-login/reset-password', { body: { tempToken: temp, newPassword: 'Fresh#Start1' } });
    expect(ok.status).toBe(200);
    expect(ok.body.data.accessToken).toEqual(expect.any(String));
    const next = await sim.call('/auth/login', { body: { identifier: 'jordan@demo.test', password: 'Fresh#Start1' } });
    expect(next.body.data).toMatchObject({ requiresPasswordReset: false, requiresTwoFactor: false });
    expect((await sim.call('/auth/login', { body: { identifier: 'jordan@demo.test', password: 'Welcome#2026' } })).status).toBe(401);
  });

  it('answers forgot-password the same for known and unknown addresses and records the request', async () => {
    const known = await sim.call('/auth/forgot-password', { body: { email: DEMO.email } });
    const unknown = await sim.call('/auth/forgot-password', { body: { email: 'ghost@demo.test' } });
    expect(known.status).toBe(200);
    expect(unknown.body).toEqual(known.body);
    expect((await sim.call('/auth/forgot-password', { body: { email: DEMO.email }, tenant: null })).status).toBe(400);
    const sent = await sim.control('/received/forgotPassword');
    expect(sent.map((x: { email: string; known: boolean }) => [x.email, x.known])).toEqual([
      [DEMO.email, true],
      ['ghost@demo.test', false],
    ]);
  });
});

describe('refresh rotation', () => {
  const refresh = (refreshToken: string) => sim.call('/auth/refresh', { body: { refreshToken } });

  it('rotates: each refresh gives a new pair and the new access token works', async () => {
    const first = await sim.login();
    const r = await refresh(first.refreshToken);
    expect(r.status).toBe(200);
    expect(r.body.data.refreshToken).not.toBe(first.refreshToken);
    expect(r.body.data.accessToken).not.toBe(first.accessToken);
    expect((await sim.call('/auth/me', { token: r.body.data.accessToken })).status).toBe(200);
    expect((await refresh(r.body.data.refreshToken)).status).toBe(200);
  });

  it('lets two clients refresh with the same token within the grace window', async () => {
    const { refreshToken } = await sim.login();
    const [a, b] = await Promise.all([refresh(refreshToken), refresh(refreshToken)]);
    expect([a.status, b.status]).toEqual([200, 200]);
    expect((await refresh(a.body.data.refreshToken)).status).toBe(200);
    expect((await refresh(b.body.data.refreshToken)).status).toBe(200);
  });

  it('answers a replayed token after the grace window with 401 and revokes its whole family', async () => {
    await sim.control('/settings', { refreshReuseGraceSecs: 0 });
    const { refreshToken } = await sim.login();
    const next = await refresh(refreshToken);
    await sleep(5);
    const replay = await refresh(refreshToken);
    expect(replay.status).toBe(401);
    expect(replay.body.code).toBe('REFRESH_TOKEN_REUSED');
    expect((await refresh(next.body.data.refreshToken)).status).toBe(401);
  });

  it.each([
    { why: 'an unknown token', body: { refreshToken: 'made-up' }, status: 401 },
    { why: 'an empty token', body: { refreshToken: '' }, status: 400 },
    { why: 'a number', body: { refreshToken: 42 }, status: 400 },
  ])('refuses $why', async ({ body, status }) => {
    expect((await sim.call('/auth/refresh', { body })).status).toBe(status);
  });

  it('refuses refresh and access tokens revoked through the controls', async () => {
    const { accessToken, refreshToken } = await sim.login();
    await sim.control('/revoke', { email: DEMO.email });
    expect((await sim.call('/auth/me', { token: accessToken })).status).toBe(401);
    expect((await refresh(refreshToken)).status).toBe(401);
  });
});
