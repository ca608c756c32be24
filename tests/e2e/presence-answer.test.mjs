// One presence answer counts everywhere: the page is in its first two minutes after a clock-in
// and shows nothing, so the native waker tells the user by notification; "I'm Here" in that
// notification holds the page's own warning too (no new "Are you still there?" for 10 minutes
// unless the user is active) and the native clock-out, past the page's warm-up and past the
// backstop's moment.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay, clockedInAndWalkAway, pageText, smallest } from "./lib/day.mjs";
import { startNotificationDaemon } from "./lib/notifications.mjs";

const thresholdSecs = smallest.idleClockOutSecs;
const backstopSecs = thresholdSecs + 120;
let day, daemon;
before(async () => {
  day = await startDay();
  daemon = await startNotificationDaemon(day.desktop);
});
after(async () => {
  await day?.stop();
});

test("I'm Here in the native waker's notification holds the page's warning and the native clock-out", { timeout: 400000 }, async () => {
  const since = await clockedInAndWalkAway(day);
  const notice = await waitFor("the waker's notification", () => daemon.notified().find((n) => n.title === "Are you still there?"), (thresholdSecs + 40) * 1000, 500);
  assert.match(readLog(day.dirs.home), /\[idle_watchdog\] idle \d+s ≥ \d+s and no warning on screen — telling the user by notification/);
  daemon.invoke(notice.id, "im-here");
  await waitFor("the page told of the answer", () => readLog(day.dirs.home).includes(`[IdleWarning] "I'm Here" answered in the desktop notification`), 10000, 250);

  // Watched until past the backstop's moment: the page's warm-up (2 minutes from the clock-in)
  // ends on the way, and its polls still find the user idle past the threshold.
  const posted = daemon.notified().length;
  while (since() < backstopSecs + 15) {
    assert.ok(!(await pageText(day.app.wd)).includes("Are you still there?"), `warned again after ${Math.round(since())} s of idle`);
    await new Promise((r) => setTimeout(r, 3000));
  }
  assert.deepEqual(
    daemon
      .notified()
      .slice(posted)
      .filter((n) => n.title === "Are you still there?"),
    [],
    "a new notification",
  );
  assert.deepEqual(await day.sim.received("clockOuts"), [], "clocked out although the user answered");
  assert.match(readLog(day.dirs.home), /holding: presence confirmed/);
});
