import { randomBytes } from 'node:crypto';

// Start-up options. Every value can also be changed at run time through /__sim/settings.
export interface SimOptions {
  jwtSecret: string;
  accessTtlSecs: number;
  refreshTtlSecs: number;
  // A rotated refresh token presented again within this many seconds gets a fresh pair instead of
  // revoking the family: the desktop's native side and its interface may refresh at the same time.
  refreshReuseGraceSecs: number;
  // Keep-alive silence after which the sweep closes a device's session with "stale_keepalive";
  // null follows the workspace's heartbeat (three missed keep-alives), 0 never closes.
  staleSecs: number | null;
  sweepEverySecs: number;
  // Public base of the object-storage PUT endpoint; empty means this server's own address.
  storageBase: string;
  // Accept control calls from other than loopback peers (only sensible behind a trusted network).
  controlRemote: boolean;
  // Where the whole state is kept across a restart; empty keeps it in memory only.
  stateFile: string;
}

function num(env: NodeJS.ProcessEnv, name: string, fallback: number): number {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  const n = Number(raw);
  if (!Number.isFinite(n) || n < 0) throw new Error(`${name} must be a non-negative number, got "${raw}"`);
  return n;
}

export function optionsFromEnv(env: NodeJS.ProcessEnv = process.env): SimOptions {
  return {
    // No fixed secret: each run signs with its own random key unless one is configured.
    jwtSecret: env.SIM_JWT_SECRET || randomBytes(32).toString('base64url'),
    accessTtlSecs: num(env, 'SIM_ACCESS_TTL_SECS', 900),
    refreshTtlSecs: num(env, 'SIM_REFRESH_TTL_SECS', 30 * 24 * 3600),
    refreshReuseGraceSecs: num(env, 'SIM_REFRESH_REUSE_GRACE_SECS', 30),
    staleSecs: env.SIM_STALE_SECS ? num(env, 'SIM_STALE_SECS', 0) : null,
    sweepEverySecs: num(env, 'SIM_SWEEP_EVERY_SECS', 5),
    storageBase: env.SIM_STORAGE_BASE ?? '',
    controlRemote: env.SIM_CONTROL_REMOTE === '1',
    stateFile: env.SIM_STATE_FILE ?? '',
  };
}
