// The anchor of the clocked-in memory reading: a bare WebKitGTK window (bare_webkit) on a private
// Xvfb, its PSS read PELMO_BENCH_CLOCKED_MIN minutes (default 10) after its start, as the app's is,
// the median of six readings 10 s apart. bench/run starts it first and runs the benchmarks that
// load no WebKit meanwhile: another WebKit process would share its library pages and lower its PSS.
// PELMO_BENCH_JSON names a file that receives the figure.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { killTree, otherWebKitProcesses, steadyPss } from "./proc.mjs";
import { startDesktop, makeHome, appEnv, appBinary } from "../../tests/e2e/lib/harness.mjs";

const minutes = Number(process.env.PELMO_BENCH_CLOCKED_MIN ?? 10);
const bareBinary = process.env.PELMO_BARE_WEBKIT_BIN ?? path.join(path.dirname(appBinary), "bare_webkit");

const desktop = await startDesktop();
try {
  const startedAt = Date.now();
  const bare = desktop.adopt(spawn(bareBinary, [], { env: appEnv(desktop, makeHome(desktop, "bare")), stdio: "ignore" }));
  await new Promise((r) => setTimeout(r, Math.max(0, startedAt + minutes * 60000 - Date.now())));
  if (bare.exitCode !== null || bare.signalCode !== null) throw new Error("bare_webkit ended before it was read");
  const reading = { minutes, ...(await steadyPss(bare.pid)), otherWebKit: otherWebKitProcesses(bare.pid) };
  console.log(`bare WebKitGTK window, ${minutes} min after its start: PSS ${(reading.kib / 1024).toFixed(1)} MiB, median of ${reading.samples.map((k) => (k / 1024).toFixed(1)).join(", ")} MiB; ${reading.otherWebKit} other WebKit processes on the machine`);
  killTree(bare.pid);
  if (process.env.PELMO_BENCH_JSON) fs.writeFileSync(process.env.PELMO_BENCH_JSON, JSON.stringify(reading));
} finally {
  await desktop.stop();
}
