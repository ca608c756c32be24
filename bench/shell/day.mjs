// A day without growth, printed as text: PELMO_BENCH_DAY_MIN minutes (default 60; 5 or less leaves
// it out) clocked in at the smallest intervals (screenshots every 10 s, samples every minute), with
// every process's PSS and private dirty pages and the JavaScript heap read every minute, and the
// rise of each per hour fitted over the readings after the first five minutes (readings jitter by
// about 2 MiB, with a screenshot in flight or not, so two readings cannot tell a trend).
// It runs the app as a user starts it: signed in and clocked in through WebDriver first, then
// started again without --automation (no inspector server, no automation session), which restores
// the stored session and finds the service's open one. A user stays at the desk: the pointer moves
// every 10 to 25 s and the window with it, so neither the idle clock-out nor the frozen-screen
// detector comes.
// The JavaScript heap is JSC's own figure: with JSC_logGC=basic every collection logs the heap's
// size once it is done ("=> N kb"); the reading is the size after the latest full collection,
// summed over every JSC machine of the tree (the page's is the largest). Each reading is the median
// of six samples 10 s apart from its minute on.
// PELMO_BENCH_JSON names a file that receives the figures for bench/run.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { otherWebKitProcesses, steadyReading, treePss } from "./proc.mjs";
import { appBinary, appEnv, readLog, waitFor } from "../../tests/e2e/lib/harness.mjs";
import { nativeKeepAlives, signInAndClockIn, startDay, xdotool, xInput } from "../../tests/e2e/lib/day.mjs";

const dayMin = Number(process.env.PELMO_BENCH_DAY_MIN ?? 60);
const growthFromMin = 5;
const figures = {};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mib = (kib) => (kib / 1024).toFixed(1) + " MiB";

// Each JSC machine's heap after its latest full collection, from its GC log on stderr. An eden
// collection leaves the old generation's garbage in place, so its figure moves by a megabyte with
// the time since the last full one; a machine that has had no full collection yet counts with its
// latest collection of any kind.
function heapWatch(stream) {
  const latest = new Map();
  const latestFull = new Map();
  let collections = 0;
  let fullCollections = 0;
  let partial = "";
  stream.on("data", (d) => {
    const lines = (partial + d.toString()).split("\n");
    partial = lines.pop();
    for (const line of lines) {
      const m = line.match(/^\[GC<(0x[0-9a-f]+)>: START .*?=> (Eden|Full)Collection,.*=> (\d+)kb, .*END\]/);
      if (!m) continue;
      const [, machine, scope, kib] = m;
      latest.set(machine, Number(kib));
      if (scope === "Full") {
        latestFull.set(machine, Number(kib));
        fullCollections++;
      }
      collections++;
    }
  });
  return () => ({
    kib: [...latest.keys()].reduce((sum, machine) => sum + (latestFull.get(machine) ?? latest.get(machine)), 0),
    machines: latest.size,
    collections,
    fullCollections,
  });
}

async function clockedInApp({ smallestIntervals }) {
  const day = await startDay({ smallestIntervals });
  try {
    // The idle-integrity detectors take the activity sample (and the screen's fingerprint) every
    // minute; the seeded company has them off.
    if (smallestIntervals) await day.sim.call("POST", "/__sim/config", { idleIntegrity: { enabled: true } });
    await signInAndClockIn(day);
    // "Remember me", which a new window needs to restore the session; WebKit writes local storage
    // to disk a moment later.
    await day.app.wd.execute(`localStorage.setItem("remember_me", "1")`);
    await sleep(3000);
    await day.app.stop();
    const before = (await nativeKeepAlives(day)).length;
    const env = appEnv(day.desktop, day.dirs, {
      PELMO_HELPER_SOCKET: day.helper.socket,
      PELMO_HOSTS_FILE: day.helper.hosts,
      JSC_logGC: "basic",
    });
    const child = day.desktop.adopt(spawn(appBinary, [], { env, stdio: ["ignore", "ignore", "pipe"] }));
    const heap = heapWatch(child.stderr);
    const startedAt = Date.now();
    // The native keep-alive follows the interface's push of the clocked-in state.
    await waitFor("the restarted app clocked in", async () => (await nativeKeepAlives(day)).length > before, 60000, 500).catch((e) => {
      throw new Error(`${e.message}\n--- its log ---\n${readLog(day.dirs.home).slice(-3000)}`);
    });
    // The user at the desk moves the pointer, and the screen changes under it as the window moves,
    // so that neither the idle clock-out nor the frozen-screen detector ends the session.
    const spots = [[0, 0], [420, 0], [0, 300], [420, 300], [210, 150]];
    let spot = 0;
    let window = "";
    let desk = null;
    const atDesk = () => {
      xInput(day.desktop);
      window ||= xdotool(day.desktop, ["search", "--onlyvisible", "--class", "^Pelmo-desktop$"]).stdout.trim().split("\n")[0];
      spot = (spot + 1 + Math.floor(Math.random() * (spots.length - 1))) % spots.length;
      if (window) xdotool(day.desktop, ["windowmove", window, ...spots[spot].map(String)]);
      desk = setTimeout(atDesk, 10000 + Math.random() * 15000);
    };
    atDesk();
    const alive = () => child.exitCode === null && child.signalCode === null;
    return {
      day,
      heap,
      // Sleeps until `min` minutes after the start of the clocked-in app.
      until: (min) => sleep(Math.max(0, startedAt + min * 60000 - Date.now())),
      steadyReading() {
        return steadyReading(() => this.reading());
      },
      reading() {
        if (!alive()) throw new Error("pelmo-desktop ended during the run");
        return { ...treePss(child.pid), js: heap(), otherWebKit: otherWebKitProcesses(child.pid) };
      },
      // What the service saw of the session: it stayed open and the tracking loops ran.
      async service() {
        const [clockOuts, keepAlives, samples, objects] = await Promise.all([
          day.sim.received("clockOuts"),
          nativeKeepAlives(day),
          day.sim.received("activitySamples"),
          day.sim.call("GET", "/__sim/objects"),
        ]);
        return { clockOuts: clockOuts.length, keepAlives: keepAlives.length, samples: samples.length, screenshots: objects.length };
      },
      async stop() {
        clearTimeout(desk);
        await day.stop();
      },
    };
  } catch (e) {
    await day.stop();
    throw e;
  }
}

function describe(r) {
  const each = Object.entries(r.byProcess).map(([name, k]) => `${name} ${mib(k.pss)}, private dirty ${mib(k.privateDirty)}`).join("; ");
  return `${mib(r.kib)}, median of ${r.samples.map(mib).join(", ")} (${each}; private dirty ${mib(r.privateDirtyKib)}); JS heap ${mib(r.js.kib)} over ${r.js.machines} machines after ${r.js.collections} collections (${r.js.fullCollections} full); ${r.otherWebKit} other WebKit processes on the machine`;
}

// Least squares of y on x, with the upper end of its slope's 95 % confidence interval (Student's t
// with n - 2 degrees of freedom, by its expansion in 1/df, close enough from 10 points on).
function slopeWithBound(points) {
  const n = points.length;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  const sxx = points.reduce((s, [x]) => s + (x - mx) ** 2, 0);
  const slope = points.reduce((s, [x, y]) => s + (x - mx) * (y - my), 0) / sxx;
  const residuals = points.reduce((s, [x, y]) => s + (y - my - slope * (x - mx)) ** 2, 0);
  const df = n - 2;
  const z = 1.959964;
  const t = z + (z ** 3 + z) / (4 * df) + (5 * z ** 5 + 16 * z ** 3 + 3 * z) / (96 * df ** 2);
  return { slope, upper: slope + t * Math.sqrt(residuals / df / sxx), points: n };
}

// Each process's figure in a reading, by its name (the tree has one of each).
function byName(reading, field) {
  const out = {};
  for (const [key, k] of Object.entries(reading.byProcess)) {
    const name = key.slice(0, key.lastIndexOf(" "));
    out[name] = (out[name] ?? 0) + k[field];
  }
  return out;
}

if (dayMin > growthFromMin) {
  const run = await clockedInApp({ smallestIntervals: true });
  try {
    const readings = [];
    for (let min = 1; min <= dayMin; min++) {
      await run.until(min);
      const r = await run.steadyReading();
      readings.push({ min, ...r });
      console.log(`day at the smallest intervals, ${min} min: PSS ${describe(r)}`);
    }
    const service = await run.service();
    console.log(`day: service ${JSON.stringify(service)}`);
    // MiB per hour, over every minute's reading after the first five.
    const later = readings.filter((r) => r.min > growthFromMin);
    const slopes = [];
    for (const [figure, field] of [["PSS", "pss"], ["private dirty pages", "privateDirty"]]) {
      const names = Object.keys(byName(later[0], field));
      for (const name of names) {
        const fit = slopeWithBound(later.map((r) => [r.min / 60, (byName(r, field)[name] ?? 0) / 1024]));
        slopes.push({ figure, process: name, ...fit });
        console.log(`day: ${figure} of ${name} rises ${fit.slope.toFixed(2)} MiB/h (upper 95 % bound ${fit.upper.toFixed(2)}) over ${fit.points} readings`);
      }
    }
    const first = later[0];
    const last = readings[readings.length - 1];
    figures.day = { minutes: dayMin, fromMin: growthFromMin, slopes, first, last, readings: readings.map(({ min, kib, privateDirtyKib, js }) => ({ min, kib, privateDirtyKib, jsKib: js.kib })), service };
    console.log(`day: PSS ${mib(first.kib)} at ${first.min} min -> ${mib(last.kib)} at ${dayMin} min; JS heap ${mib(first.js.kib)} -> ${mib(last.js.kib)}`);
  } finally {
    await run.stop();
  }
}

if (process.env.PELMO_BENCH_JSON) fs.writeFileSync(process.env.PELMO_BENCH_JSON, JSON.stringify(figures));
