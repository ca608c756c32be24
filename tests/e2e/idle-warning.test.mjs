// Walking away with a task timer running: at the threshold the page asks "Are you still there?",
// counts down, clocks out as idle (holding the native clock-out meanwhile) and stops the task, and
// once the user is back clocks in again and starts the same task.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay, signInAndClockIn, walkAway, clickButton, pageText, saveScreen, backAtTheDesk, smallest } from "./lib/day.mjs";

const thresholdSecs = smallest.idleClockOutSecs;
const countdownSecs = 60;
// The page gives no warning in its first two minutes after a clock-in.
const warmupSecs = 120;
const task = { id: 101, title: "Prepare weekly status report" };
let day;
before(async () => {
  day = await startDay();
});
after(async () => {
  await day?.stop();
});

const timerCalls = async () => (await day.sim.received("timerCalls")).map((c) => `${c.action} ${c.taskId}`);

test("idle warning, idle clock-out, and the automatic clock-in on return with the task resumed", { timeout: 400000 }, async () => {
  await signInAndClockIn(day);
  await clickButton(day.app.wd, "Tasks");
  await clickButton(day.app.wd, "Start", `article[aria-label="${task.title}"]`);
  await waitFor("the task's timer at the service", async () => (await timerCalls()).includes(`start ${task.id}`), 15000, 200);
  saveScreen(day.desktop, "idle-task-running");
  const since = await walkAway(day);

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
  await waitFor("the task started again", async () => (await timerCalls()).length >= 3, 15000, 200);
  assert.deepEqual(await timerCalls(), [`start ${task.id}`, `stop ${task.id}`, `start ${task.id}`]);
  // Clocked in with a task running: the window turns into the mini timer showing that task.
  await waitFor("the mini timer with the task", () => day.app.wd.execute(`return document.querySelector(".mini-timer .mini-title")?.textContent === arguments[0]`, [task.title]), 15000, 250);
  saveScreen(day.desktop, "idle-back-mini-timer");
  assert.equal((await day.sim.received("clockOuts")).length, 1, "more than the one idle clock-out");
});
