// Things going wrong around a clocked-in user: the helper killed and started again, the service
// answering errors and then slowly for a while, the disk under the log full. The app runs on
// through each, and at the clock-out the service holds everything once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { logFile, readLog, waitFor } from "./lib/harness.mjs";
import { checkLedger } from "./lib/ledger.mjs";
import { startDay, signInAndClockIn, clickButton, pageText, openToolWindow, xInput, nativeKeepAlives } from "./lib/day.mjs";

// A small file system of its own under the log directory, to fill up; mounting needs root.
const canMount = process.getuid?.() === 0;
let logDir = null;
let day, clockedInAt;
before(async () => {
  day = await startDay({
    windowManager: true,
    beforeApp: ({ home }) => {
      if (!canMount) return;
      const dir = path.dirname(logFile(home));
      fs.mkdirSync(dir, { recursive: true });
      const r = spawnSync("mount", ["-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", dir], { encoding: "utf8" });
      if (r.status !== 0) throw new Error(`mount: ${r.stderr}`);
      logDir = dir;
    },
  });
  await day.sim.call("POST", "/__sim/config", { idleIntegrity: { enabled: true } });
  await signInAndClockIn(day);
  clockedInAt = Date.now();
});
after(async () => {
  await day?.app.stop();
  if (logDir) spawnSync("umount", ["-l", logDir]);
  await day?.desktop.stop();
});

// Fills the file system under the log: a filler file takes every free block, and blank lines
// take what is left in the log file's last block (appending there needs no new block).
function fillLogDisk(filler) {
  spawnSync("dd", ["if=/dev/zero", `of=${filler}`, "bs=4096"], { stdio: "ignore" });
  for (let i = 0; i < 8192; i++) {
    try {
      fs.appendFileSync(logFile(day.dirs.home), "\n");
    } catch (e) {
      if (e.code === "ENOSPC") return;
      throw e;
    }
  }
  throw new Error("the log's file system did not fill up");
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const blocked = () => fs.readFileSync(day.helper.hosts, "utf8");
const alive = () => assert.equal(day.app.app.exitCode, null, `the app ended: ${day.app.output().slice(-2000)}`);
const moving = () => {
  const t = setInterval(() => xInput(day.desktop), 5000);
  return () => clearInterval(t);
};

test("the helper killed and started again: blocking goes on", async () => {
  await day.sim.call("POST", "/__sim/config", { blockedDomains: ["first.example"] });
  await waitFor("the first block", () => blocked().includes("first.example"), 60000, 250);

  await day.helper.kill();
  const configReads = async () => (await day.sim.call("GET", "/__sim/requests?path=/desktop-tracking/me/config")).length;
  const reads = await configReads();
  await day.sim.call("POST", "/__sim/config", { blockedDomains: ["first.example", "while-down.example"] });
  await waitFor("the page to read the new list", async () => (await configReads()) > reads, 20000, 250);
  await sleep(3000);
  alive();

  await day.helper.start();
  await day.sim.call("POST", "/__sim/config", { blockedDomains: ["first.example", "while-down.example", "after-restart.example"] });
  const hosts = await waitFor("the block written by the new helper", () => blocked().includes("after-restart.example") && blocked(), 60000, 250);
  assert.match(hosts, /while-down\.example/);
  assert.match(hosts, /127\.0\.0\.1 localhost/);

  // Ending a blocked application goes through the helper too.
  await day.sim.call("POST", "/__sim/config", { blockedApps: ["pelmo-after-restart"] });
  const tool = await openToolWindow(day.desktop, { name: "pelmo-after-restart", title: "After Restart" });
  await waitFor(
    "the blocked tool ended",
    () => {
      if (!tool.ended()) tool.activate();
      return tool.ended();
    },
    40000,
    500,
  );
  assert.equal(tool.child.signalCode, "SIGKILL");
  await day.sim.call("POST", "/__sim/config", { blockedApps: [], blockedDomains: [] });
});

test("the service answering 500 for a minute, then slowly for a minute: the session holds", { timeout: 240000 }, async () => {
  const stop = moving();
  try {
    const failedBefore = (readLog(day.dirs.home).match(/keep-alive failed/g) ?? []).length;
    await day.sim.call("POST", "/__sim/faults", { path: "*", status: 500, forSeconds: 65 });
    await sleep(66000);
    alive();
    assert.ok((await pageText(day.app.wd)).includes("Clock out"), "the page lost the session over error answers");
    const failed = (readLog(day.dirs.home).match(/keep-alive failed/g) ?? []).length - failedBefore;
    assert.ok(failed >= 1, "no native keep-alive failed while the service answered 500");

    await day.sim.call("POST", "/__sim/faults", { path: "*", delayMs: 3000, forSeconds: 65 });
    const slowFrom = Date.now();
    await waitFor("a native keep-alive answered slowly", async () => (await nativeKeepAlives(day)).find((k) => Date.parse(k.at) >= slowFrom), 70000, 500);
    await sleep(Math.max(0, slowFrom + 66000 - Date.now()));
    alive();
    assert.ok((await pageText(day.app.wd)).includes("Clock out"), "the page lost the session over slow answers");
    const open = (await day.sim.call("GET", "/__sim/sessions")).filter((s) => s.clockOut === null);
    assert.equal(open.length, 1, JSON.stringify(open));
  } finally {
    stop();
  }
});

test("a full disk under the log: the app runs on, and logs again once there is room", { skip: !canMount && "mounting a small file system needs root" }, async () => {
  const filler = path.join(logDir, "filler");
  fillLogDisk(filler);
  const fullAt = Date.now();
  const stop = moving();
  try {
    // The native side goes on calling the service, and the page goes on talking to it.
    await waitFor("a native keep-alive with the disk full", async () => (await nativeKeepAlives(day)).find((k) => Date.parse(k.at) >= fullAt), 75000, 500);
    assert.deepEqual(await day.app.invoke("append_log", { level: "info", message: "written to a full disk" }), { ok: null });
    alive();
    assert.ok(!readLog(day.dirs.home).includes("written to a full disk"), "a line was written to a full disk");

    fs.rmSync(filler);
    await day.app.invoke("append_log", { level: "info", message: "room again" });
    await waitFor("log lines again", () => readLog(day.dirs.home).includes("room again"), 10000, 200);
  } finally {
    stop();
  }
});

test("at the clock-out the service holds every sample, segment and confirmation once", async () => {
  await clickButton(day.app.wd, "Clock out");
  await waitFor("the clock-out at the service", async () => (await day.sim.received("clockOuts")).length === 1, 30000, 100);
  await waitFor("the clock-in button", async () => (await pageText(day.app.wd)).includes("Clock in"), 15000);
  await checkLedger(day.sim, { from: clockedInAt, to: Date.now() });
});
