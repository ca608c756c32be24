// The native watchdog as the backstop: with the page's web process stopped, nobody warns and
// nobody holds the clock-out, so the native side clocks out at the threshold plus 120 s by itself;
// the page, continued, adopts that clock-out and clocks in again on the user's return.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay, signInAndClockIn, pageText, saveScreen, xInput, webProcesses } from "./lib/day.mjs";

const thresholdSecs = 60;
let day, stopped = [];
before(async () => {
  day = await startDay();
});
after(async () => {
  for (const pid of stopped) try { process.kill(pid, "SIGCONT"); } catch {}
  await day?.stop();
});

test("a hung page: the native side clocks out with native_idle at threshold + 120 s", { timeout: 300000 }, async () => {
  await signInAndClockIn(day);
  await waitFor(`the threshold of ${thresholdSecs}s at the native side`, () =>
    readLog(day.dirs.home).includes(`Idle threshold set to ${thresholdSecs}s`), 15000);
  // The idle time runs from the last real input, which the clock-in just made.
  xInput(day.desktop);
  const idleFrom = Date.now();
  stopped = webProcesses(day.app.app.pid);
  assert.ok(stopped.length > 0, "no web process below the app");
  for (const pid of stopped) process.kill(pid, "SIGSTOP");

  const clockOut = await waitFor(
    "the native clock-out",
    async () => (await day.sim.received("clockOuts")).find((c) => c.body?.reason === "native_idle"),
    (thresholdSecs + 120 + 60) * 1000,
    500,
  );
  const after = (Date.now() - idleFrom) / 1000;
  assert.ok(after >= thresholdSecs + 120 - 1, `clocked out after ${after} s of idle`);
  assert.equal(clockOut.agentId, day.agentId);
  assert.ok(clockOut.body.idleSeconds >= thresholdSecs + 120 - 1, JSON.stringify(clockOut.body));
  const outs = await day.sim.received("clockOuts");
  assert.equal(outs.length, 1, `expected only the native clock-out: ${JSON.stringify(outs.map((c) => c.body))}`);

  for (const pid of stopped) process.kill(pid, "SIGCONT");
  stopped = [];
  await waitFor("the page to adopt the clock-out", async () => (await pageText(day.app.wd)).includes("Clock in"), 20000);
  saveScreen(day.desktop, "backstop-adopted");

  // Back at the desk: sustained input clocks in again, which only an armed automatic clock-in does.
  const ins = (await day.sim.received("clockIns")).length;
  const back = setInterval(() => xInput(day.desktop), 1000);
  try {
    await waitFor("the automatic clock-in", async () => (await day.sim.received("clockIns")).length > ins, 40000, 250);
  } finally {
    clearInterval(back);
  }
});
