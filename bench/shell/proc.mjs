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

export function pssKiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

export function treePss(root) {
  const pids = processTree(root);
  const names = pids.map((p) => {
    try { return fs.readFileSync(`/proc/${p}/comm`, "utf8").trim(); } catch { return "?"; }
  });
  return { kib: pids.reduce((s, p) => s + pssKiB(p), 0), processes: names };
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
