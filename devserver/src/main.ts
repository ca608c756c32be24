import { buildApp } from './app.js';

const port = Number(process.env.PORT ?? 3005);
const host = process.env.HOST ?? '127.0.0.1';

const { app, ctx } = await buildApp({
  logger: process.env.SIM_LOG === '1',
  activity: process.env.SIM_QUIET === '1' ? undefined : (line) => console.log(line),
});
try {
  await app.listen({ port, host });
} catch (e) {
  const code = (e as NodeJS.ErrnoException).code;
  console.error(code === 'EADDRINUSE' ? `HR service simulator: ${host}:${port} is already in use (another simulator running?)` : `HR service simulator: cannot listen on ${host}:${port}: ${String(e)}`);
  process.exit(1);
}
console.log(`HR service simulator on ${ctx.selfBase()}/api/v1 (workspace "demo"; controls under /__sim/)`);

for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.on(signal, () => {
    void app.close().then(() => process.exit(0));
  });
}
