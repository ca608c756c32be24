import { randomBytes } from 'node:crypto';
import type { FastifyInstance, FastifyRequest } from 'fastify';
import { SignJWT, jwtVerify, errors as joseErrors } from 'jose';
import type { AuthInfo, AuthMode, Ctx } from './context.js';
import { badRequest, forbidden, notFound, unauthorized } from './errors.js';
import { checkPassword, employeeByLogin, hashPassword, type Employee, type Tenant } from './state.js';

const ISSUER = 'pelmo-devserver';
const AGENT_ID = /^[A-Za-z0-9-]{1,128}$/;
const TEMP_TTL_SECS = 300;

const header = (req: FastifyRequest, name: string): string | null => {
  const v = req.headers[name];
  return typeof v === 'string' && v !== '' ? v : null;
};

const secretKey = (ctx: Ctx) => new TextEncoder().encode(ctx.state.settings.jwtSecret);

const APP_NAMES: Record<string, string> = { velqo: 'Velqo', desktop: 'Pelmo HR' };
const appName = (variant: string) => APP_NAMES[variant] ?? variant;

async function verifyToken(ctx: Ctx, token: string, typ: string): Promise<Record<string, unknown>> {
  try {
    const { payload } = await jwtVerify(token, secretKey(ctx), { issuer: ISSUER, algorithms: ['HS256'] });
    if (payload.typ !== typ) throw new Error('wrong token type');
    return payload as Record<string, unknown>;
  } catch (e) {
    if (e instanceof joseErrors.JWTExpired) {
      throw typ === 'access' ? unauthorized('Access token expired', 'TOKEN_EXPIRED') : unauthorized('Your verification session has expired. Please sign in again.', 'TEMP_TOKEN_EXPIRED');
    }
    throw typ === 'access' ? unauthorized('Invalid access token', 'TOKEN_INVALID') : unauthorized('Your verification session is not valid. Please sign in again.', 'TEMP_TOKEN_INVALID');
  }
}

export async function authenticate(ctx: Ctx, req: FastifyRequest, mode: AuthMode): Promise<AuthInfo | null> {
  if (mode === 'none') return null;
  const agentId = header(req, 'x-agent-id');
  if (agentId !== null && !AGENT_ID.test(agentId)) throw badRequest('x-agent-id must be 1 to 128 letters, digits or "-"', 'INVALID_AGENT_ID');
  const tenantId = header(req, 'x-tenant-id');
  if (tenantId === null) throw badRequest('Missing x-tenant-id header', 'TENANT_REQUIRED');
  const tenant = ctx.state.tenants.get(tenantId.trim().toLowerCase());
  if (!tenant) throw notFound(`Workspace "${tenantId}" not found`, 'TENANT_NOT_FOUND');

  const wrong = ctx.state.settings.wrongApp;
  const variant = header(req, 'x-app-variant');
  if (wrong && variant !== null && variant !== wrong.variant) {
    const required = wrong.requiredAppName || appName(wrong.variant);
    throw forbidden(wrong.message ?? `This workspace uses ${required}. Install it to continue.`, 'WRONG_DESKTOP_APP', {
      callerAppName: appName(variant),
      requiredAppName: required,
      downloadUrl: wrong.downloadUrl,
    });
  }

  const info: AuthInfo = { tenant, employee: null, agentId, appVersion: header(req, 'x-app-version'), source: header(req, 'x-app-source'), variant };
  if (mode === 'tenant') return info;

  const authz = header(req, 'authorization');
  const m = authz ? /^Bearer\s+(\S+)$/i.exec(authz) : null;
  if (!m) throw unauthorized('Authentication required', 'UNAUTHORIZED');
  const claims = await verifyToken(ctx, m[1], 'access');
  const employee = tenant.employees.find((e) => String(e.id) === claims.sub);
  if (claims.tid !== tenant.id || !employee || claims.ver !== employee.tokenVersion) throw unauthorized('Invalid access token', 'TOKEN_INVALID');
  if (employee.status !== 'active') throw unauthorized('Your account is inactive', 'ACCOUNT_INACTIVE');
  return { ...info, employee };
}

// The signed-in employee of a "user" route.
export function me(req: FastifyRequest): { tenant: Tenant; employee: Employee; agentId: string | null; appVersion: string | null } {
  const a = req.auth;
  if (!a || !a.employee) throw unauthorized();
  return { tenant: a.tenant, employee: a.employee, agentId: a.agentId, appVersion: a.appVersion };
}

// Who sent a request, as kept with what the agent sent for read-back.
export function sender(req: FastifyRequest) {
  const a = req.auth;
  return { employeeId: a?.employee?.id ?? null, agentId: a?.agentId ?? null, variant: a?.variant ?? null, appVersion: a?.appVersion ?? null, source: a?.source ?? null };
}

export function tenantOf(req: FastifyRequest): Tenant {
  if (!req.auth) throw badRequest('Missing x-tenant-id header', 'TENANT_REQUIRED');
  return req.auth.tenant;
}

async function sign(ctx: Ctx, claims: Record<string, unknown>, ttlSecs: number): Promise<string> {
  const now = Math.floor(Date.now() / 1000);
  return new SignJWT(claims)
    .setProtectedHeader({ alg: 'HS256', typ: 'JWT' })
    .setIssuer(ISSUER)
    .setIssuedAt(now)
    .setJti(randomBytes(8).toString('hex'))
    .setExpirationTime(now + Math.max(1, Math.round(ttlSecs)))
    .sign(secretKey(ctx));
}

export function profile(t: Tenant, e: Employee) {
  return {
    id: e.userId,
    email: e.email,
    tenantId: t.id,
    roleNames: e.roleNames,
    mustResetPassword: e.mustResetPassword,
    twoFactorEnabled: !!e.twoFactor,
    employee: { id: e.id, first_name: e.first_name, last_name: e.last_name, employee_code: e.employee_code, email: e.email },
  };
}

async function issueTokens(ctx: Ctx, t: Tenant, e: Employee, family?: string) {
  const s = ctx.state.settings;
  const accessToken = await sign(ctx, { typ: 'access', sub: String(e.id), tid: t.id, uid: e.userId, roles: e.roleNames, ver: e.tokenVersion }, s.accessTtlSecs);
  const refreshToken = randomBytes(32).toString('base64url');
  t.refreshTokens.set(refreshToken, {
    employeeId: e.id,
    family: family ?? randomBytes(8).toString('hex'),
    expiresAt: Date.now() + s.refreshTtlSecs * 1000,
    usedAt: null,
  });
  return { accessToken, refreshToken, tokenType: 'Bearer', expiresIn: s.accessTtlSecs };
}

const tempToken = (ctx: Ctx, t: Tenant, e: Employee, purpose: '2fa' | 'reset') => sign(ctx, { typ: `temp:${purpose}`, sub: String(e.id), tid: t.id }, TEMP_TTL_SECS);

async function fromTempToken(ctx: Ctx, t: Tenant, token: string, purpose: '2fa' | 'reset'): Promise<Employee> {
  const claims = await verifyToken(ctx, token, `temp:${purpose}`);
  const e = t.employees.find((x) => String(x.id) === claims.sub);
  if (claims.tid !== t.id || !e) throw unauthorized('Your verification session is not valid. Please sign in again.', 'TEMP_TOKEN_INVALID');
  return e;
}

export function revokeEmployeeTokens(t: Tenant, e: Employee) {
  e.tokenVersion += 1;
  for (const rec of t.refreshTokens.values()) if (rec.employeeId === e.id) t.revokedFamilies.add(rec.family);
}

const str = { type: 'string' } as const;
const nonEmpty = { type: 'string', minLength: 1 } as const;
const obj = (properties: Record<string, unknown>, required: string[]) => ({ type: 'object', properties, required });

export function registerAuth(app: FastifyInstance, ctx: Ctx) {
  const P = '/api/v1/auth';

  app.post(`${P}/login`, { config: { auth: 'tenant' }, schema: { body: obj({ identifier: nonEmpty, password: nonEmpty }, ['identifier', 'password']) } }, async (req) => {
    const t = tenantOf(req);
    const { identifier, password } = req.body as { identifier: string; password: string };
    const e = employeeByLogin(t, identifier);
    if (!e || !checkPassword(e.password, password)) throw unauthorized('Invalid email or password', 'INVALID_CREDENTIALS');
    if (e.status !== 'active') throw forbidden('Your account is inactive. Contact your HR administrator.', 'ACCOUNT_INACTIVE');
    if (e.twoFactor) return { success: true, data: { requiresTwoFactor: true, requiresPasswordReset: false, tempToken: await tempToken(ctx, t, e, '2fa') } };
    if (e.mustResetPassword) return { success: true, data: { requiresTwoFactor: false, requiresPasswordReset: true, tempToken: await tempToken(ctx, t, e, 'reset') } };
    return { success: true, data: { requiresTwoFactor: false, requiresPasswordReset: false, ...(await issueTokens(ctx, t, e)), user: profile(t, e) } };
  });

  app.post(`${P}/2fa/verify`, { config: { auth: 'tenant' }, schema: { body: obj({ tempToken: nonEmpty, code: nonEmpty }, ['tempToken', 'code']) } }, async (req) => {
    const t = tenantOf(req);
    const { tempToken: token, code } = req.body as { tempToken: string; code: string };
    const e = await fromTempToken(ctx, t, token, '2fa');
    const tf = e.twoFactor;
    const backup = tf ? tf.backupCodes.indexOf(code.trim()) : -1;
    if (!tf || (code.trim() !== tf.code && backup < 0)) throw unauthorized('Invalid verification code', 'INVALID_2FA_CODE');
    if (backup >= 0) tf.backupCodes.splice(backup, 1); // backup codes work once
    if (e.mustResetPassword) return { success: true, data: { requiresPasswordReset: true, tempToken: await tempToken(ctx, t, e, 'reset') } };
    return { success: true, data: { requiresPasswordReset: false, ...(await issueTokens(ctx, t, e)), user: profile(t, e) } };
  });

  app.post(`${P}/first-login/reset-password`, { config: { auth: 'tenant' }, schema: { body: obj({ tempToken: nonEmpty, newPassword: str }, ['tempToken', 'newPassword']) } }, async (req) => {
    const t = tenantOf(req);
    const { tempToken: token, newPassword } = req.body as { tempToken: string; newPassword: string };
    const e = await fromTempToken(ctx, t, token, 'reset');
    if (newPassword.length < 8) throw badRequest('Password must be at least 8 characters', 'PASSWORD_TOO_SHORT');
    if (checkPassword(e.password, newPassword)) throw badRequest('Choose a password different from your temporary one', 'PASSWORD_REUSED');
    e.password = hashPassword(newPassword);
    e.mustResetPassword = false;
    return { success: true, data: { ...(await issueTokens(ctx, t, e)), user: profile(t, e) } };
  });

  app.post(`${P}/forgot-password`, { config: { auth: 'tenant' }, schema: { body: obj({ email: str }, ['email']) } }, async (req) => {
    const t = tenantOf(req);
    const { email } = req.body as { email: string };
    if (!/^[^\s@]+@[^\s@]+$/.test(email.trim())) throw badRequest('Enter a valid email address', 'INVALID_EMAIL');
    const known = t.employees.some((e) => e.email.toLowerCase() === email.trim().toLowerCase());
    ctx.state.received.forgotPassword.push({ at: new Date().toISOString(), tenant: t.id, email: email.trim(), known });
    // The same answer whether or not the address exists, so it cannot be used to probe accounts.
    return { success: true, data: null, message: 'If that address belongs to an account, a reset link is on its way.' };
  });

  app.post(`${P}/refresh`, { config: { auth: 'tenant' }, schema: { body: obj({ refreshToken: nonEmpty }, ['refreshToken']) } }, async (req) => {
    const t = tenantOf(req);
    const { refreshToken } = req.body as { refreshToken: string };
    const rec = t.refreshTokens.get(refreshToken);
    const now = Date.now();
    if (!rec || t.revokedFamilies.has(rec.family)) throw unauthorized('Invalid refresh token', 'INVALID_REFRESH_TOKEN');
    if (rec.expiresAt <= now) {
      t.refreshTokens.delete(refreshToken);
      throw unauthorized('Refresh token expired', 'REFRESH_TOKEN_EXPIRED');
    }
    if (rec.usedAt !== null && now - rec.usedAt > ctx.state.settings.refreshReuseGraceSecs * 1000) {
      // A rotated token came back long after its successor was issued: treat it as stolen.
      t.revokedFamilies.add(rec.family);
      throw unauthorized('Refresh token was already used', 'REFRESH_TOKEN_REUSED');
    }
    const e = t.employees.find((x) => x.id === rec.employeeId);
    if (!e || e.status !== 'active') throw unauthorized('Invalid refresh token', 'INVALID_REFRESH_TOKEN');
    rec.usedAt ??= now;
    return { success: true, data: await issueTokens(ctx, t, e, rec.family) };
  });

  app.get(`${P}/me`, async (req) => {
    const { tenant, employee } = me(req);
    return { success: true, data: profile(tenant, employee) };
  });
}
