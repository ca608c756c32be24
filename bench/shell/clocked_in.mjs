// Clocked in, with the company's default policies as the simulator seeds them (screenshots every
// 5 min, application usage on, keep-alives every 5 min, inactivity after 5 min, idle clock-out
// after 10 min), under a window manager:
//  1. CPU time and wake-ups of pelmo-desktop's process tree over PELMO_BENCH_CLOCKED_IN_S seconds
//     (default 240) with the window shown on the home and its running seconds;
//  2. the same over the same length with the window minimized, and whether the timers the service
//     sees (keep-alives, the status poll, screenshots) kept their time while it was;
//  3. memory (PSS of the tree) PELMO_BENCH_CLOCKED_MIN minutes (default 10) after the start, the
//     window shown again.
// The sign-in and the clock button go through WebDriver; the app is then started again without
// automation (as a user runs it), restores the remembered session and adopts the open one, so the
// inspector and the driver weigh on nothing that is measured. The pointer moves once a minute,
// away from the window, so that the inactivity warning does not come.
//
// Wake-ups are context switches, voluntary and involuntary, of every thread of the tree, from
// /proc/<pid>/task/<tid>/status; the raw output lists them thread by thread.
// The anchors are bare_webkit --seconds on the same display afterwards, shown and then minimized,
// each over the same window (at most PELMO_BENCH_ANCHOR_S, default 120 s): a WebKitGTK window whose
// only work is a clock text turning each second, the floor of any screen that shows running
// seconds, as the clocked-in home does.
// PELMO_BENCH_JSON names a file that receives the figures for bench/run.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describeActivity as describe, killTree, steadyPss, treeActivityOver } from "./proc.mjs";
import { startDesktop, makeHome, startApp, appEnv, appBinary, writeSettings, readLog, waitFor } from "../../tests/e2e/lib/harness.mjs";
import { startSimulator, startHelper, startKeyring, startWindowManager, settingsFor, signInAndClockIn, xdotool } from "../../tests/e2e/lib/day.mjs";

const windowS = Number(process.env.PELMO_BENCH_CLOCKED_IN_S ?? 240);
const anchorS = Math.min(windowS, Number(process.env.PELMO_BENCH_ANCHOR_S ?? 120));
const memoryMin = Number(process.env.PELMO_BENCH_CLOCKED_MIN ?? 10);
const settleMs = Number(process.env.PELMO_BENCH_SETTLE_MS ?? 10000);
// Minimized: WebKit has marked the page hidden and the last frames have gone out.
const minimizedSettleMs = 5000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const clockedInLines = (home) => readLog(home).split("\n").filter((l) => l.includes("Clock status: IN")).length;
const figures = {};

// CPU seconds and wake-ups of the tree over `seconds`; the app must live through it.
async function cpuOver(pid, seconds, alive) {
  const f = await treeActivityOver(pid, seconds);
  if (!alive()) throw new Error("the process ended during the window");
  return f;
}

function windowOf(desktop, className) {
  return waitFor(`the ${className} window`, () =>
    xdotool(desktop, ["search", "--onlyvisible", "--class", `^${className}$`]).stdout.trim().split("\n")[0],
  );
}

// The requests of one steady timer (the same path, at a period that varied by less than half a
// second while the window was shown) and how far each one during the minimized window fell from
// that period after the one before.
function timersKept(journal, shown, minimized) {
  const byPath = new Map();
  for (const j of journal) {
    const key = `${j.method} ${j.path.split("?")[0]}`;
    if (!byPath.has(key)) byPath.set(key, []);
    byPath.get(key).push(Date.parse(j.at));
  }
  const kept = [];
  for (const [key, times] of byPath) {
    const gaps = (from, to) =>
      times.slice(1).map((t, i) => [t, t - times[i]]).filter(([t]) => t >= from && t < to).map(([, gap]) => gap / 1000);
    const before = gaps(shown.from, shown.to);
    if (before.length < 2 || Math.max(...before) - Math.min(...before) > 0.5) continue;
    const period = before.reduce((a, b) => a + b, 0) / before.length;
    const during = gaps(minimized.from, minimized.to);
    if (!during.length) continue;
    kept.push({ timer: key, period, during, worst: Math.max(...during.map((g) => Math.abs(g - period))) });
  }
  return kept;
}

const desktop = await startDesktop({ logind: true });
try {
  await startWindowManager(desktop);
  const sim = await startSimulator(desktop);
  const helper = await startHelper(desktop);
  const dirs = makeHome(desktop);
  startKeyring(desktop, dirs);
  writeSettings(dirs.home, settingsFor(sim));
  const env = { PELMO_HELPER_SOCKET: helper.socket, PELMO_HOSTS_FILE: helper.hosts };
  const away = () => xdotool(desktop, ["mousemove", String(900 + Math.floor(Math.random() * 300)), "950"]);

  const driven = await startApp(desktop, dirs, { env });
  const agentId = (await driven.invoke("get_agent_id", {})).ok;
  await waitFor("the sign-in form", () => driven.wd.execute(`return !!document.querySelector('input[type="checkbox"]')`), 30000);
  await driven.wd.execute(`const box = document.querySelector('input[type="checkbox"]'); if (!box.checked) box.click();`);
  await signInAndClockIn({ desktop, sim, helper, dirs, app: driven, agentId });
  const seen = clockedInLines(dirs.home);
  await driven.stop();

  const startedAt = Date.now();
  const app = desktop.adopt(spawn(appBinary, [], { env: appEnv(desktop, dirs, env), stdio: "ignore" }));
  const alive = () => app.exitCode === null && app.signalCode === null;
  await waitFor("the open session adopted at start", () => clockedInLines(dirs.home) > seen, 60000, 200);
  const mover = setInterval(away, 60000);
  away();
  try {
    await sleep(settleMs);
    const win = await windowOf(desktop, "Pelmo-desktop");
    const shownFrom = Date.now();
    figures.shown = await cpuOver(app.pid, windowS, alive);
    console.log(describe("pelmo-desktop clocked in, window shown", figures.shown));

    xdotool(desktop, ["windowminimize", win]);
    await sleep(minimizedSettleMs);
    const minimizedFrom = Date.now();
    figures.minimized = await cpuOver(app.pid, windowS, alive);
    const minimizedTo = Date.now();
    console.log(describe("pelmo-desktop clocked in, window minimized", figures.minimized));
    xdotool(desktop, ["windowactivate", win]);

    const journal = await sim.call("GET", "/__sim/requests");
    figures.minimized.timers = timersKept(journal, { from: shownFrom, to: minimizedFrom }, { from: minimizedFrom, to: minimizedTo });
    for (const t of figures.minimized.timers) {
      console.log(`while minimized, ${t.timer} every ${t.period.toFixed(2)} s: ${t.during.map((g) => g.toFixed(2)).join(", ")} s apart (at most ${t.worst.toFixed(2)} s off)`);
    }
    if (!figures.minimized.timers.length) console.log("while minimized: no steady timer reached the service in the window");

    if (memoryMin > 0) {
      await sleep(Math.max(0, startedAt + memoryMin * 60000 - Date.now()));
      figures.memory = { minutes: memoryMin, ...(await steadyPss(app.pid)) };
      console.log(`PSS ${memoryMin} min after the start, clocked in: ${(figures.memory.kib / 1024).toFixed(1)} MiB, median of ${figures.memory.samples.map((k) => (k / 1024).toFixed(1)).join(", ")} MiB`);
    }
  } finally {
    clearInterval(mover);
  }
  if ((await sim.received("clockOuts")).length > 0) throw new Error("the session was clocked out during the run");
  killTree(app.pid);

  const bareBinary = process.env.PELMO_BARE_WEBKIT_BIN ?? path.join(path.dirname(appBinary), "bare_webkit");
  if (fs.existsSync(bareBinary)) {
    const bare = desktop.adopt(spawn(bareBinary, ["--seconds"], { env: appEnv(desktop, makeHome(desktop, "bare")), stdio: "ignore" }));
    const bareAlive = () => bare.exitCode === null && bare.signalCode === null;
    await sleep(settleMs);
    figures.anchor = await cpuOver(bare.pid, anchorS, bareAlive);
    console.log(describe("bare WebKitGTK window turning a clock text each second, shown", figures.anchor));
    xdotool(desktop, ["windowminimize", await windowOf(desktop, "Bare_webkit")]);
    await sleep(minimizedSettleMs);
    figures.minimizedAnchor = await cpuOver(bare.pid, anchorS, bareAlive);
    console.log(describe("the same, minimized", figures.minimizedAnchor));
    killTree(bare.pid);
  } else {
    console.log("bare_webkit not built: no anchor");
  }
  for (const f of [figures.shown, figures.minimized, figures.anchor, figures.minimizedAnchor]) if (f) delete f.threads;
  if (process.env.PELMO_BENCH_JSON) fs.writeFileSync(process.env.PELMO_BENCH_JSON, JSON.stringify(figures));
} finally {
  await desktop.stop();
}
