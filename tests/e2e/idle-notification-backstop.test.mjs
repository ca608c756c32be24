// A hung page cannot warn: the native window waker posts "Are you still there?" itself at the
// threshold, counting down to the native clock-out, and its "I'm Here" holds that clock-out, so
// the backstop never clocks out someone who was never told.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay, clockedInAndWalkAway, webProcesses, smallest } from "./lib/day.mjs";
import { startNotificationDaemon, idleActions } from "./lib/notifications.mjs";

const thresholdSecs = smallest.idleClockOutSecs;
const backstopSecs = thresholdSecs + 120;
let day,
  daemon,
  stopped = [];
before(async () => {
  // The page is stopped on purpose here: the shell must not replace it meanwhile.
  day = await startDay({ env: { PELMO_PAGE_HEARTBEAT: "off" } });
  daemon = await startNotificationDaemon(day.desktop);
});
after(async () => {
  for (const pid of stopped)
    try {
      process.kill(pid, "SIGCONT");
    } catch {}
  await day?.stop();
});

test("with the page stopped, the native notification appears at the threshold and its I'm Here prevents the native clock-out", { timeout: 400000 }, async () => {
  const since = await clockedInAndWalkAway(day);
  stopped = webProcesses(day.app.app.pid);
  assert.ok(stopped.length > 0, "no web process below the app");
  for (const pid of stopped) process.kill(pid, "SIGSTOP");

  const notice = await waitFor("the native notification", () => daemon.notified().find((n) => n.title === "Are you still there?"), (thresholdSecs + 40) * 1000, 500);
  const at = since();
  // Two of the page's polls past the threshold, on the waker's 5-second cycle.
  assert.ok(at >= thresholdSecs && at <= thresholdSecs + 20, `posted after ${at} s of idle`);
  assert.deepEqual(notice.actions, idleActions);
  assert.equal(notice.urgency, 2);
  const left = Number(notice.body.match(/clocked out in: (\d+) seconds$/)?.[1]);
  assert.ok(Math.abs(left - (backstopSecs - at)) <= 6, `${notice.body} after ${at} s`);
  await waitFor("the countdown updated through the same id", () => daemon.notified().some((n) => n.replaces === notice.id), 20000, 500);

  daemon.invoke(notice.id, "im-here");
  await waitFor("the hold in the log", () => readLog(day.dirs.home).includes(`[idle_watchdog] "I'm Here" in the notification — idle clock-out held for 600s`), 10000, 250);
  await waitFor("the notification withdrawn", () => daemon.closed().includes(notice.id), 15000, 250);

  await waitFor("idle past the backstop", () => since() >= backstopSecs + 20, (backstopSecs + 60) * 1000, 1000);
  const outs = await day.sim.received("clockOuts");
  assert.deepEqual(outs, [], "clocked out although the user answered");
  assert.match(readLog(day.dirs.home), /holding: presence confirmed/);
  assert.equal(daemon.notified().filter((n) => n.replaces === 0).length, 1, "posted again while held");
});
