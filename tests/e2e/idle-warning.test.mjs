// Walking away: at the threshold the page asks "Are you still there?", counts down, clocks out as
// idle (holding the native clock-out meanwhile), and clocks in again once the user is back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay, clockedInAndWalkAway, pageText, saveScreen, backAtTheDesk, smallest } from "./lib/day.mjs";

const thresholdSecs = smallest.idleClockOutSecs;
const countdownSecs = 60;
// The page gives no warning in its first two minutes after a clock-in.
const warmupSecs = 120;
let day;
before(async () => {
  day = await startDay();
});
after(async () => {
  await day?.stop();
});

test("idle warning, idle clock-out, and the automatic clock-in on return", { timeout: 400000 }, async () => {
  const since = await clockedInAndWalkAway(day);

  await waitFor("the idle warning", async () => (await pageText(day.app.wd)).includes("Are you still there?"), (Math.max(thresholdSecs, warmupSecs) + 30) * 1000, 500);
  assert.ok(since() >= thresholdSecs - 1, `warned after ${since()} s of idle`);
  saveScreen(day.desktop, "idle-warning");

  const clockOut = await waitFor("the idle clock-out", async () => (await day.sim.received("clockOuts"))[0], (countdownSecs + 30) * 1000, 500);
  assert.ok(since() >= thresholdSecs + countdownSecs - 2, `clocked out after ${since()} s of idle`);
  assert.equal(clockOut.agentId, day.agentId);
  assert.notEqual(clockOut.body?.reason, "native_idle", "the native side clocked out although the page held it");
  assert.ok(clockOut.body?.idleSeconds >= thresholdSecs, JSON.stringify(clockOut.body));
  assert.match(readLog(day.dirs.home), /clockOut: requesting \(source=idle/);
  await waitFor("the clock-in button", async () => (await pageText(day.app.wd)).includes("Clock in"), 10000);
  saveScreen(day.desktop, "idle-clocked-out");

  await backAtTheDesk(day);
  await waitFor("the clock-out button", async () => (await pageText(day.app.wd)).includes("Clock out"), 10000);
  assert.equal((await day.sim.received("clockOuts")).length, 1, "more than the one idle clock-out");
});
