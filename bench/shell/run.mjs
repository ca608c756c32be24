// Figures of the shell, printed as text:
//  1. the round trip of a trivial command from the page and back (median of 1,000 calls);
//  2. memory 10 s after start: PSS summed over pelmo-desktop and its WebKit processes, against a
//     bare WebKitGTK window (bare_webkit) and beside Debian's chromium in --app mode showing the
//     same page, each measured the same way in the same run;
//  3. with PELMO_BENCH_REST_S set: CPU time and wake-ups of the same process trees over that many
//     seconds at rest, right after the memory reading, signed out and untouched, beside a bare
//     WebKitGTK window of the same size showing a static page (bare_webkit, the anchor) and
//     chromium. Wake-ups are the context switches of every thread, listed thread by thread.
// PELMO_BENCH_JSON names a file that receives the figures for bench/run.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { describeActivity, killTree, otherWebKitProcesses, treeActivityOver, treePss } from "./proc.mjs";
import { startDesktop, makeHome, startApp, appEnv, appBinary, repoRoot } from "../../tests/e2e/lib/harness.mjs";

const settleMs = Number(process.env.PELMO_BENCH_SETTLE_MS ?? 10000);
const restS = Number(process.env.PELMO_BENCH_REST_S ?? 0);
const figures = {};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const mib = (kib) => (kib / 1024).toFixed(1) + " MiB";

async function roundTrip(desktop) {
  const app = await startApp(desktop, makeHome(desktop, "rtt"));
  try {
    // The page's clock ticks in whole milliseconds, so calls are timed in runs of ten: the figure
    // is the median of 100 runs of 10 sequential calls, per call.
    const runs = await app.wd.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async () => {
         for (let i = 0; i < 50; i++) await window.__PELMO__.invoke("get_agent_id", {});
         const t = [];
         for (let r = 0; r < 100; r++) {
           const s = performance.now();
           for (let i = 0; i < 10; i++) await window.__PELMO__.invoke("get_agent_id", {});
           t.push((performance.now() - s) / 10);
         }
         return t;
       })().then(done, (e) => done({ error: String(e) }));`,
    );
    if (!Array.isArray(runs)) throw new Error(JSON.stringify(runs));
    const mean = runs.reduce((a, b) => a + b, 0) / runs.length;
    runs.sort((a, b) => a - b);
    return { median: runs[50], p95: runs[95], mean };
  } finally {
    await app.stop();
  }
}

// Serves ui/dist for chromium, which cannot run module scripts from file:// pages.
function serveDist() {
  const root = path.join(repoRoot, "ui", "dist");
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "") || "index.html";
    const file = path.join(root, rel);
    if (!file.startsWith(root) || !fs.existsSync(file)) return res.writeHead(404).end();
    res.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function measure(cmd, args, env) {
  const child = spawn(cmd, args, { env, stdio: "ignore" });
  await sleep(settleMs);
  const alive = child.exitCode === null;
  const figure = alive ? { ...treePss(child.pid), otherWebKit: otherWebKitProcesses(child.pid) } : null;
  if (figure && restS > 0) {
    const rest = await treeActivityOver(child.pid, restS);
    figure.cpuSeconds = child.exitCode === null ? rest.cpuSeconds : null;
    figure.wakeupsPerSecond = rest.wakeupsPerSecond;
    figure.rest = rest;
  }
  killTree(child.pid);
  return figure;
}

function printRest(name, figure) {
  console.log(describeActivity(`${name} at rest`, figure.rest));
  delete figure.rest;
}

function chromiumBinary() {
  for (const p of ["/usr/bin/chromium", "/usr/bin/chromium-browser"]) if (fs.existsSync(p)) return p;
  return null;
}

const desktop = await startDesktop();
try {
  const rtt = await roundTrip(desktop);
  figures.rtt_ms = rtt;
  console.log(`command round trip (get_agent_id, 1000 calls in runs of 10): median ${rtt.median.toFixed(3)} ms, p95 ${rtt.p95.toFixed(3)} ms, mean ${rtt.mean.toFixed(3)} ms (goal: median under 1 ms)`);

  const pelmo = await measure(appBinary, [], appEnv(desktop, makeHome(desktop, "mem")));
  if (!pelmo) throw new Error("pelmo-desktop ended before it was measured");
  figures.pelmo = pelmo;
  if (restS > 0) printRest("pelmo-desktop", pelmo);
  const each = Object.entries(pelmo.byProcess).map(([name, k]) => `${name} ${mib(k.pss)}, private dirty ${mib(k.privateDirty)}`);
  console.log(`pelmo-desktop PSS ${settleMs / 1000} s after start: ${mib(pelmo.kib)} over ${pelmo.processes.length} processes (${each.join("; ")}); ${pelmo.otherWebKit} other WebKit processes on the machine`);

  // The anchor: a bare WebKitGTK window, read the same way right after.
  const bareBinary = process.env.PELMO_BARE_WEBKIT_BIN ?? path.join(path.dirname(appBinary), "bare_webkit");
  if (!fs.existsSync(bareBinary)) {
    figures.bare = { skipped: "bare_webkit not built" };
    console.log("bare WebKitGTK window: not built; no anchor");
  } else {
    const bare = await measure(bareBinary, [], appEnv(desktop, makeHome(desktop, "bare")));
    figures.bare = bare ?? { skipped: "bare_webkit ended before it was measured" };
    if (bare && restS > 0) printRest("bare WebKitGTK window", bare);
    if (bare) console.log(`bare WebKitGTK window PSS ${settleMs / 1000} s after start: ${mib(bare.kib)} over ${bare.processes.length} processes`);
  }

  const chromium = chromiumBinary();
  if (!chromium) {
    figures.chromium = { skipped: "chromium not installed" };
    console.log("chromium: not installed (scripts/bootstrap installs it); no comparison");
  } else {
    const server = await serveDist();
    const dirs = makeHome(desktop, "chromium");
    const args = [
      `--app=http://127.0.0.1:${server.address().port}/index.html`,
      `--user-data-dir=${path.join(dirs.home, "profile")}`,
      "--window-size=420,700",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-gpu",
    ];
    // Chromium refuses to start as root with its sandbox on.
    if (process.getuid() === 0) args.push("--no-sandbox");
    const ch = await measure(chromium, args, appEnv(desktop, dirs));
    server.close();
    if (!ch) {
      figures.chromium = { skipped: "chromium --app ended before it was measured" };
      console.log("chromium --app ended before it was measured");
    } else {
      figures.chromium = ch;
      if (restS > 0) printRest("chromium --app", ch);
      console.log(`chromium --app PSS ${settleMs / 1000} s after start: ${mib(ch.kib)} over ${ch.processes.length} processes`);
      const verdict = pelmo.kib < ch.kib ? "below" : "NOT below";
      console.log(`memory: pelmo-desktop ${mib(pelmo.kib)} is ${verdict} chromium --app ${mib(ch.kib)} (${((pelmo.kib / ch.kib) * 100).toFixed(0)} %)`);
    }
  }
  figures.settle_s = settleMs / 1000;
  figures.rest_s = restS;
  if (process.env.PELMO_BENCH_JSON) fs.writeFileSync(process.env.PELMO_BENCH_JSON, JSON.stringify(figures));
} finally {
  await desktop.stop();
}
