// The idle warning seen when the window is not: with another window in front, "Are you still
// there?" is also a notification of the desktop's service (python3-dbusmock's notification
// daemon), kept up to date through its id and withdrawn when the warning ends; its "I'm Here"
// answers the warning, raises the window with the service's activation token and holds the
// native clock-out.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay, signInAndClockIn, walkAway, clickButton, pageText, saveScreen, openToolWindow, activateApp, xInput, smallest } from "./lib/day.mjs";
import { startNotificationDaemon, idleActions } from "./lib/notifications.mjs";

const thresholdSecs = smallest.idleClockOutSecs;
// The page gives no warning in its first two minutes after a clock-in.
const warmupSecs = 120;
let day, daemon, tool;
before(async () => {
  day = await startDay({ windowManager: true });
  daemon = await startNotificationDaemon(day.desktop);
});
after(async () => {
  await day?.stop();
});

const warningShown = async () => (await pageText(day.app.wd)).includes("Are you still there?");
const idleNotices = () => daemon.notified().filter((n) => n.title === "Are you still there?");

// Input until the warm-up is over, then nothing: the page itself warns at the threshold.
async function idleFromAfterWarmup(clockInSeenAt) {
  while (Date.now() < clockInSeenAt + (warmupSecs + 5) * 1000) {
    xInput(day.desktop);
    await new Promise((r) => setTimeout(r, 2000));
  }
  return walkAway(day);
}

// The warning is on screen; another window takes the focus, as when the user works elsewhere.
async function warningWithWindowBehind(since) {
  await waitFor("the idle warning", warningShown, (thresholdSecs + 30) * 1000, 500);
  assert.ok(since() >= thresholdSecs - 1, `warned after ${since()} s of idle`);
  tool.activate();
}

test("the idle warning, with the window behind another, as a notification of the desktop", { timeout: 600000 }, async () => {
  const { clockInSeenAt } = await signInAndClockIn(day);
  tool = await openToolWindow(day.desktop, { name: "notes", title: "Notes" });
  tool.activate();

  // One notification with both actions, updated through its id, withdrawn by "I'm Here" in the window.
  let since = await idleFromAfterWarmup(clockInSeenAt);
  await warningWithWindowBehind(since);
  const first = await waitFor("the notification", () => idleNotices()[0], 15000, 250);
  assert.equal(first.replaces, 0);
  assert.deepEqual(first.actions, idleActions);
  assert.equal(first.urgency, 2, "critical");
  assert.match(first.body, /^No system activity detected for 1 minutes\. You'll be automatically clocked out in: \d+ seconds$/);
  saveScreen(day.desktop, "idle-notification-window-behind");
  await waitFor("an update of the countdown", () => idleNotices().length >= 2, 20000, 500);
  const [, update] = idleNotices();
  assert.equal(update.replaces, first.id, "updated through the same id");
  assert.notEqual(update.body, first.body);
  await activateApp(day);
  await clickButton(day.app.wd, "I'm Here");
  await waitFor("the notification withdrawn", () => daemon.closed().includes(first.id), 10000, 250);
  assert.ok(!(await warningShown()));
  const before = idleNotices().filter((n) => n.replaces === 0);
  assert.equal(before.length, 1, `more than one notification: ${JSON.stringify(idleNotices())}`);
  assert.ok(
    idleNotices().every((n) => n.id === first.id),
    JSON.stringify(idleNotices()),
  );

  // Back at the desk a moment, then away again: "I'm Here" in the notification answers.
  xInput(day.desktop);
  await new Promise((r) => setTimeout(r, 6000));
  tool.activate();
  since = await walkAway(day);
  const earlier = idleNotices().length;
  await warningWithWindowBehind(since);
  const second = await waitFor(
    "the second warning's notification",
    () =>
      idleNotices()
        .slice(earlier)
        .find((n) => n.replaces === 0),
    15000,
    250,
  );
  const outsBefore = (await day.sim.received("clockOuts")).length;
  daemon.invoke(second.id, "im-here", "pelmo-test-token");
  await waitFor("the countdown to end", async () => !(await warningShown()), 10000, 250);
  await waitFor("the notification withdrawn", () => daemon.closed().includes(second.id), 10000, 250);
  // The window was asked forward with the service's token (X11 carries it as the startup id).
  const windowId = await activateApp(day);
  const startup = spawnSync("xprop", ["-id", windowId, "_NET_STARTUP_ID"], {
    env: { PATH: process.env.PATH, DISPLAY: day.desktop.display },
    encoding: "utf8",
  }).stdout;
  assert.match(startup, /"pelmo-test-token"/);

  // Nobody touches anything: past the native backstop's moment (threshold + 120 s) nothing closes.
  await waitFor("idle past the backstop", () => since() >= thresholdSecs + 120 + 15, (thresholdSecs + 200) * 1000, 1000);
  assert.equal((await day.sim.received("clockOuts")).length, outsBefore, "clocked out although present");
  assert.match(readLog(day.dirs.home), /holding: presence confirmed/);
  assert.ok(!(await pageText(day.app.wd)).includes("Clock in"), "no longer clocked in");
});
