// Readings of a process and everything under it, from /proc.
import fs from "node:fs";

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
