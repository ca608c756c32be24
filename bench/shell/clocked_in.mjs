// Clocked in and untouched: CPU time and wake-ups of pelmo-desktop's process tree over
// PELMO_BENCH_CLOCKED_IN_S seconds (default 300), with the company's default policies as the
// simulator seeds them (screenshots every 5 min, application usage on, keep-alives every 5 min,
// idle clock-out after 10 min).
//
// The sign-in and the clock button go through WebDriver; the app is then started again without
// automation (as a user runs it), restores the remembered session and adopts the open one, so the
// inspector and the driver weigh on nothing that is measured.
//
// Wake-ups are context switches, voluntary and involuntary, of every thread of the tree, from
// /proc/<pid>/task/<tid>/status; the raw output lists them thread by thread.
// The anchor is bare_webkit --seconds on the same display afterwards, over the same window (at
// most 120 s): a WebKitGTK window whose only work is a clock text turning each second, the floor
// of any screen that shows running seconds, as the clocked-in home does.
// PELMO_BENCH_JSON names a file that receives the figures for bench/run.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { processTree, threadReadings, threadDeltas, threadTable, treeCpuSeconds } from "./proc.mjs";
import { startDesktop, makeHome, startApp, appEnv, appBinary, writeSettings, readLog, waitFor } from "../../tests/e2e/lib/harness.mjs";
import { startSimulator, startHelper, startKeyring, settingsFor, signInAndClockIn, nativeKeepAlives } from "../../tests/e2e/lib/day.mjs";

const windowS = Number(process.env.PELMO_BENCH_CLOCKED_IN_S ?? 300);
const settleMs = Number(process.env.PELMO_BENCH_SETTLE_MS ?? 10000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const clockedInLines = (home) => readLog(home).split("\n").filter((l) => l.includes("Clock status: IN")).length;

const desktop = await startDesktop({ logind: true });
try {
  const sim = await startSimulator(desktop);
  const helper = await startHelper(desktop);
  const dirs = makeHome(desktop);
  startKeyring(desktop, dirs);
  writeSettings(dirs.home, settingsFor(sim));
  const env = { PELMO_HELPER_SOCKET: helper.socket, PELMO_HOSTS_FILE: helper.hosts };

  const driven = await startApp(desktop, dirs, { env });
  const agentId = (await driven.invoke("get_agent_id", {})).ok;
  const day = { desktop, sim, helper, dirs, app: driven, agentId };
  await waitFor("the sign-in form", () => driven.wd.execute(`return !!document.querySelector('input[type="checkbox"]')`), 30000);
  await driven.wd.execute(`const box = document.querySelector('input[type="checkbox"]'); if (!box.checked) box.click();`);
  await signInAndClockIn(day);
  const seen = clockedInLines(dirs.home);
  await driven.stop();

  const app = spawn(appBinary, [], { env: appEnv(desktop, dirs, env), stdio: "ignore" });
  desktop.adopt(app);
  await waitFor("the open session adopted at start", () => clockedInLines(dirs.home) > seen, 60000, 200);
  await sleep(settleMs);

  const keepAlivesBefore = (await nativeKeepAlives(day)).length;
  const before = threadReadings(app.pid);
  const cpuBefore = treeCpuSeconds(app.pid);
  await sleep(windowS * 1000);
  if (app.exitCode !== null) throw new Error("pelmo-desktop ended during the window");
  const cpuSeconds = treeCpuSeconds(app.pid) - cpuBefore;
  const rows = threadDeltas(before, threadReadings(app.pid));
  const voluntary = rows.reduce((s, r) => s + r.voluntary, 0);
  const involuntary = rows.reduce((s, r) => s + r.involuntary, 0);
  const keepAlives = (await nativeKeepAlives(day)).length - keepAlivesBefore;
  const clockOuts = (await sim.received("clockOuts")).length;
  if (clockOuts > 0) throw new Error("the session was clocked out during the window");

  const figures = {
    window_s: windowS,
    cpuSeconds,
    wakeupsPerSecond: (voluntary + involuntary) / windowS,
    voluntary,
    involuntary,
    keepAlives,
  };
  console.log(`pelmo-desktop clocked in, untouched, over ${windowS} s: CPU ${cpuSeconds.toFixed(2)} s = ${((100 * cpuSeconds) / windowS).toFixed(3)} % of one core`);
  console.log(`wake-ups (context switches) ${figures.wakeupsPerSecond.toFixed(2)}/s: ${voluntary} voluntary, ${involuntary} involuntary; ${keepAlives} native keep-alives in the window`);
  console.log("by thread:");
  console.log(threadTable(rows, windowS));
  for (const pid of processTree(app.pid).reverse()) {
    try { process.kill(pid, "SIGKILL"); } catch {}
  }

  const bareBinary = process.env.PELMO_BARE_WEBKIT_BIN ?? path.join(path.dirname(appBinary), "bare_webkit");
  if (fs.existsSync(bareBinary)) {
    const anchorS = Math.min(windowS, 120);
    const bare = spawn(bareBinary, ["--seconds"], { env: appEnv(desktop, makeHome(desktop, "bare")), stdio: "ignore" });
    desktop.adopt(bare);
    await sleep(settleMs);
    const bareBefore = threadReadings(bare.pid);
    const bareCpuBefore = treeCpuSeconds(bare.pid);
    await sleep(anchorS * 1000);
    if (bare.exitCode === null) {
      const bareRows = threadDeltas(bareBefore, threadReadings(bare.pid));
      figures.anchor = {
        window_s: anchorS,
        cpuSeconds: treeCpuSeconds(bare.pid) - bareCpuBefore,
        wakeupsPerSecond: bareRows.reduce((n, r) => n + r.voluntary + r.involuntary, 0) / anchorS,
      };
      console.log(`bare WebKitGTK window turning a clock text each second, over ${anchorS} s: CPU ${figures.anchor.cpuSeconds.toFixed(2)} s = ${((100 * figures.anchor.cpuSeconds) / anchorS).toFixed(3)} % of one core, ${figures.anchor.wakeupsPerSecond.toFixed(2)} wake-ups/s`);
      console.log(threadTable(bareRows, anchorS));
    }
    for (const pid of processTree(bare.pid).reverse()) {
      try { process.kill(pid, "SIGKILL"); } catch {}
    }
  } else {
    console.log("bare_webkit not built: no anchor");
  }
  if (process.env.PELMO_BENCH_JSON) fs.writeFileSync(process.env.PELMO_BENCH_JSON, JSON.stringify(figures));
} finally {
  await desktop.stop();
}
