// Readings of a process and everything under it, from /proc (and perf's counters).
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const clockTicks = 100; // USER_HZ on Linux

// Every process below `root` (and root itself).
export function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return out;
}

// Kills `root` and everything under it, children first (chromium's zygotes and helpers too).
export function killTree(root) {
  for (const pid of processTree(root).reverse()) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
}

// One field of the process's smaps_rollup, in KiB (0 when the process is gone).
function rollupKiB(pid, field) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

export const pssKiB = (pid) => rollupKiB(pid, "Pss");

// Pages the process wrote (heaps, stacks, relocated library data): unlike PSS and clean pages it
// does not move when other programs map the same libraries, so it shows a lever's effect on a
// busy machine.
export const privateDirtyKiB = (pid) => rollupKiB(pid, "Private_Dirty");

export function treePss(root) {
  const pids = processTree(root);
  const names = pids.map((p) => {
    try { return fs.readFileSync(`/proc/${p}/comm`, "utf8").trim(); } catch { return "?"; }
  });
  const each = pids.map(pssKiB);
  return {
    kib: each.reduce((s, k) => s + k, 0),
    privateDirtyKib: pids.reduce((s, p) => s + privateDirtyKiB(p), 0),
    processes: names,
    byProcess: Object.fromEntries(names.map((n, i) => [`${n} ${pids[i]}`, { pss: each[i], privateDirty: privateDirtyKiB(pids[i]) }])),
  };
}

// How many processes outside the tree map WebKit: each shares its library pages with ours, so
// the tree's PSS reads lower while they run (other tests on the same machine, say).
export function otherWebKitProcesses(root) {
  const mine = new Set(processTree(root));
  let n = 0;
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || mine.has(Number(entry))) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/maps`, "utf8").includes("libwebkit2gtk")) n++;
    } catch {}
  }
  return n;
}

// utime + stime of every process in the tree, in seconds. Processes that end during the window
// take their time with them; the app's tree is long-lived, so that is rare.
export function treeCpuSeconds(root) {
  let ticks = 0;
  for (const pid of processTree(root)) {
    try {
      const f = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ").pop().split(" ");
      ticks += Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return ticks / clockTicks;
}

// One reading of every thread in the tree: CPU ticks and context switches (voluntary and
// involuntary, from /proc/<pid>/task/<tid>/status), keyed by "pid/tid".
export function threadReadings(root) {
  const out = new Map();
  for (const pid of processTree(root)) {
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    let process = "?";
    try { process = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim(); } catch {}
    for (const tid of tids) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
        const count = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, "m"))?.[1] ?? 0);
        out.set(`${pid}/${tid}`, {
          process,
          thread: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
          ticks: Number(f[11]) + Number(f[12]),
          voluntary: count("voluntary_ctxt_switches"),
          involuntary: count("nonvoluntary_ctxt_switches"),
        });
      } catch {}
    }
  }
  return out;
}

// What each thread spent between two readings: CPU seconds and context switches. A thread that
// started in between counts from zero; one that ended is missing (its switches with it).
export function threadDeltas(before, after) {
  const rows = [];
  for (const [key, a] of after) {
    const b = before.get(key) ?? { ticks: 0, voluntary: 0, involuntary: 0 };
    rows.push({
      key,
      process: a.process,
      thread: a.thread,
      cpuSeconds: (a.ticks - b.ticks) / clockTicks,
      voluntary: a.voluntary - b.voluntary,
      involuntary: a.involuntary - b.involuntary,
    });
  }
  return rows.sort((x, y) => y.voluntary + y.involuntary - (x.voluntary + x.involuntary));
}

// The deltas as lines for a raw output: the busiest threads first, at most `most` of them.
export function threadTable(rows, seconds, most = 20) {
  const busy = rows.filter((r) => r.cpuSeconds > 0 || r.voluntary + r.involuntary > 0);
  const more = busy.length > most ? `\n  (and ${busy.length - most} quieter threads)` : "";
  return busy
    .slice(0, most)
    .map((r) => {
      const perS = ((r.voluntary + r.involuntary) / seconds).toFixed(2).padStart(7);
      return `  ${perS} switches/s  ${r.cpuSeconds.toFixed(2).padStart(6)} s  ${r.process}/${r.thread} (${r.key}; ${r.voluntary} voluntary, ${r.involuntary} involuntary)`;
    })
    .join("\n") + more;
}

// The median of six readings 10 s apart: one reading may catch a screenshot on its way (a decoded
// screen, its JPEG and Base64 copies) and read 20 MiB off. `read` gives one reading with its `kib`.
export async function steadyReading(read) {
  const samples = [];
  for (let i = 0; i < 6; i++) {
    if (i) await new Promise((r) => setTimeout(r, 10000));
    samples.push(read());
  }
  const sorted = [...samples].sort((a, b) => a.kib - b.kib);
  return { ...sorted[3], samples: samples.map((r) => r.kib) };
}

export const steadyPss = (pid) => steadyReading(() => treePss(pid));

// Context switches of the processes `pids` over `seconds`, with every thread that starts and ends
// in that time (the JavaScript collector's helpers live a few seconds each): perf's software
// counter follows new threads, /proc forgets ended ones. Null where perf is missing or refused.
function perfSwitches(pids, seconds) {
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "pelmo-perf-")), "stat.csv");
  const perf = spawn("perf", ["stat", "-x", ",", "-e", "context-switches", "-o", out, "-p", pids.join(","), "--", "sleep", String(seconds)], { stdio: "ignore" });
  return new Promise((resolve) => {
    const done = (count) => {
      fs.rmSync(path.dirname(out), { recursive: true, force: true });
      resolve(count);
    };
    perf.once("error", () => done(null));
    perf.once("exit", (code) => {
      let count = null;
      try {
        const line = fs.readFileSync(out, "utf8").split("\n").find((l) => l.includes("context-switches"));
        const value = Number(line?.split(",")[0]);
        if (code === 0 && Number.isFinite(value)) count = value;
      } catch {}
      done(count);
    });
  });
}

// CPU seconds and wake-ups (context switches, voluntary and involuntary) of the tree over
// `seconds`, with the threads behind them. The wake-ups are perf's count of the whole tree where
// perf runs, else the sum of the threads alive at the end.
export async function treeActivityOver(root, seconds) {
  const cpuBefore = treeCpuSeconds(root);
  const before = threadReadings(root);
  const counted = perfSwitches(processTree(root), seconds);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const cpuSeconds = treeCpuSeconds(root) - cpuBefore;
  const rows = threadDeltas(before, threadReadings(root));
  const switches = await counted;
  const voluntary = rows.reduce((s, r) => s + r.voluntary, 0);
  const involuntary = rows.reduce((s, r) => s + r.involuntary, 0);
  const living = voluntary + involuntary;
  return {
    window_s: seconds,
    cpuSeconds,
    wakeupsPerSecond: (switches ?? living) / seconds,
    counted: switches === null ? "threads alive at the end (perf not available)" : "perf, every thread",
    voluntary,
    involuntary,
    endedThreadSwitches: switches === null ? null : Math.max(0, switches - living),
    threads: threadTable(rows, seconds),
  };
}

// One line for a raw output: the figures of treeActivityOver.
export function describeActivity(name, f) {
  const ended = f.endedThreadSwitches === null ? "" : `, ${f.endedThreadSwitches} of them in threads that ended`;
  return `${name} over ${f.window_s} s: CPU ${f.cpuSeconds.toFixed(2)} s = ${((100 * f.cpuSeconds) / f.window_s).toFixed(3)} % of one core, ${f.wakeupsPerSecond.toFixed(2)} wake-ups/s (${f.counted}${ended}); threads alive at the end: ${f.voluntary} voluntary, ${f.involuntary} involuntary:\n${f.threads}`;
}
