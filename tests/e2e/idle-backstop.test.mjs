// The native watchdog as the backstop: with the page's web process stopped, nobody warns and
// nobody holds the clock-out, so the native side clocks out at the threshold plus 120 s by itself;
// the page, continued, adopts that clock-out and clocks in again on the user's return.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./lib/harness.mjs";
import { startDay, clockedInAndWalkAway, pageText, saveScreen, backAtTheDesk, webProcesses, smallest } from "./lib/day.mjs";

const thresholdSecs = smallest.idleClockOutSecs;
let day,
  stopped = [];
before(async () => {
  // The page is stopped on purpose here: the shell must not replace it meanwhile.
  day = await startDay({ env: { PELMO_PAGE_HEARTBEAT: "off" } });
});
after(async () => {
  for (const pid of stopped)
    try {
      process.kill(pid, "SIGCONT");
    } catch {}
  await day?.stop();
});

test("a hung page: the native side clocks out with native_idle at threshold + 120 s", { timeout: 300000 }, async () => {
  const since = await clockedInAndWalkAway(day);
  stopped = webProcesses(day.app.app.pid);
  assert.ok(stopped.length > 0, "no web process below the app");
  for (const pid of stopped) process.kill(pid, "SIGSTOP");

  const clockOut = await waitFor("the native clock-out", async () => (await day.sim.received("clockOuts")).find((c) => c.body?.reason === "native_idle"), (thresholdSecs + 120 + 60) * 1000, 500);
  const idle = since();
  assert.ok(idle >= thresholdSecs + 120 - 1, `clocked out after ${idle} s of idle`);
  assert.equal(clockOut.agentId, day.agentId);
  assert.ok(clockOut.body.idleSeconds >= thresholdSecs + 120 - 1, JSON.stringify(clockOut.body));
  const outs = await day.sim.received("clockOuts");
  assert.equal(outs.length, 1, `expected only the native clock-out: ${JSON.stringify(outs.map((c) => c.body))}`);

  for (const pid of stopped) process.kill(pid, "SIGCONT");
  stopped = [];
  await waitFor("the page to adopt the clock-out", async () => (await pageText(day.app.wd)).includes("Clock in"), 20000);
  saveScreen(day.desktop, "backstop-adopted");

  await backAtTheDesk(day);
});
