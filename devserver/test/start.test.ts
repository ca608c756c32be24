import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { describe, expect, it } from 'vitest';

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
