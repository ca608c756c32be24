import { buildApp } from './app.js';

const port = Number(process.env.PORT ?? 3005);
const host = process.env.HOST ?? '127.0.0.1';

const { app, ctx } = await buildApp({ logger: process.env.SIM_LOG === '1' });
await app.listen({ port, host });
console.log(`HR service simulator on ${ctx.selfBase()}/api/v1 (workspace "demo"; controls under /__sim/)`);

for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.on(signal, () => {
    void app.close().then(() => process.exit(0));
  });
}
