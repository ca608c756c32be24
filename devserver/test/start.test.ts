import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { startSim } from './sim.js';

describe('npm start', () => {
  it('serves on the port it is given and stops on SIGTERM', async () => {
    const child = spawn('npm', ['start', '--silent'], { cwd: new URL('..', import.meta.url).pathname, env: { ...process.env, PORT: '0' }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const base = await new Promise<string>((ok, fail) => {
      const timer = setTimeout(() => fail(new Error(`no start line:\n${out}`)), 20_000);
      const read = (chunk: Buffer) => {
        out += chunk;
        const m = /(http:\/\/127\.0\.0\.1:\d+)\/api\/v1/.exec(out);
        if (m) {
          clearTimeout(timer);
          ok(m[1]);
        }
      };
      child.stdout.on('data', read);
      child.stderr.on('data', read);
    });
    expect(await (await fetch(`${base}/api/v1/health`)).json()).toEqual({ ok: true });
    child.kill('SIGTERM');
    await once(child, 'exit');
    // npm is gone; the server it started must be gone too.
    await expect(fetch(`${base}/api/v1/health`)).rejects.toThrow();
  }, 30_000);
});

describe('a state file', () => {
  it('carries sessions, tokens and received data across a restart', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'sim-state-'));
    try {
      const stateFile = join(dir, 'state.bin');
      const first = await startSim({ stateFile });
      const { accessToken, refreshToken } = await first.login();
      await first.call('/attendance/me/clock-in', { token: accessToken, method: 'POST' });
      await first.call('/attendance/me/keep-alive', { token: accessToken, body: { idleSeconds: 3 } });
      await first.close();

      const second = await startSim({ stateFile });
      try {
        const today = await second.call('/attendance/me/today', { token: accessToken });
        expect(today.status).toBe(200);
        expect(today.body.data.session_clock_in).not.toBeNull();
        expect((await second.call('/auth/refresh', { body: { refreshToken } })).status).toBe(200);
        expect(await second.control('/received/keepAlives')).toHaveLength(1);
      } finally {
        await second.close();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
