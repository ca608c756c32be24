// The service goes away for two minutes while the user is clocked in and working: the native
// keep-alives fail and are retried every 60 s, nothing crashes, and what was collected meanwhile
// (activity samples, usage segments, an inactivity period) reaches the service once it is back,
// each exactly once. The outage covers the five-minute upload of the samples, so a failed
// upload has to keep them for the next one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readLog, waitFor } from "./lib/harness.mjs";
import { checkLedger } from "./lib/ledger.mjs";
import { startDay, signInAndClockIn, clickButton, pageText, saveScreen, openToolWindow, activateApp, xInput, nativeKeepAlives } from "./lib/day.mjs";

const outageMs = 120000;
const sampleUploadMs = 5 * 60000;
const inactivitySecs = 60;
let day, clockedInAt;
before(async () => {
  day = await startDay({ windowManager: true });
  await day.sim.call("POST", "/__sim/config", { idleIntegrity: { enabled: true } });
  // The user walks away during the outage: that is a break to record, not an idle clock-out; and
  // the service must not end the session for the keep-alives it missed while it was down.
  await day.sim.call("POST", "/__sim/policy", {
    inactivity: { enabled: true, timeoutSeconds: inactivitySecs },
    idleClockOut: { enabled: false },
  });
  await day.sim.call("POST", "/__sim/settings", { staleSecs: 0 });
  await signInAndClockIn(day);
  clockedInAt = Date.now();
});
after(async () => {
  await day?.stop();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = (at) => sleep(Math.max(0, at - Date.now()));
const keepMoving = () => {
  const t = setInterval(() => xInput(day.desktop), 5000);
  return () => clearInterval(t);
};

test("two minutes without the service while clocked in: retried, kept, delivered once", { timeout: 720000 }, async () => {
  const stopMoving = keepMoving();
  // The samples' upload falls in the middle of the outage.
  await until(clockedInAt + sampleUploadMs - outageMs / 2);
  stopMoving();

  await day.sim.stop();
  const downAt = Date.now();
  const notes = await openToolWindow(day.desktop, { name: "pelmo-outage-notes", title: "Outage Notes" });
  notes.activate();
  xInput(day.desktop);
  // In front long enough for the usage poll, then nobody at the keyboard past the inactivity
  // timeout, then back.
  await sleep(10000);
  await sleep((inactivitySecs + 20) * 1000);
  const stopMovingAgain = keepMoving();
  xInput(day.desktop);
  await sleep(8000);
  await activateApp(day);
  saveScreen(day.desktop, "outage-service-down");
  await until(downAt + outageMs);
  assert.equal(day.app.app.exitCode, null, "the app ended during the outage");

  await day.sim.start();
  const upAt = Date.now();
  const failures = readLog(day.dirs.home).match(/\[auto_clockout\] keep-alive failed gen=\d+, retry in 60s/g) ?? [];
  assert.ok(failures.length >= 1 && failures.length <= 3, `${failures.length} failed keep-alives in two minutes`);
  // The next try, 60 s after the last failure, finds the service again.
  await waitFor("a native keep-alive after the outage", async () => (await nativeKeepAlives(day)).find((k) => Date.parse(k.at) >= upAt), 75000, 500);
  assert.ok((await pageText(day.app.wd)).includes("Clock out"), "the page no longer shows the session");
  const open = (await day.sim.call("GET", "/__sim/sessions")).filter((s) => s.clockOut === null);
  assert.equal(open.length, 1, `the session did not survive the outage: ${JSON.stringify(open)}`);

  await clickButton(day.app.wd, "Clock out");
  await waitFor("the clock-out at the service", async () => (await day.sim.received("clockOuts")).length === 1, 15000, 100);
  await waitFor("the clock-in button", async () => (await pageText(day.app.wd)).includes("Clock in"), 15000);
  stopMovingAgain();
  const clockedOutAt = Date.now();

  await waitFor("the tool's usage", async () => (await day.sim.received("appUsage")).some((s) => s.windowTitle === "Outage Notes"), 20000, 250);
  const { samples, usage, periods } = await checkLedger(day.sim, { from: clockedInAt, to: clockedOutAt });
  const during = (t) => t >= downAt && t < upAt;
  assert.ok(samples.filter((s) => during(Date.parse(s.sampledAt))).length >= 1, "no sample from the outage arrived");
  assert.ok(
    usage.some((s) => s.windowTitle === "Outage Notes" && during(Date.parse(s.startedAt))),
    JSON.stringify(usage),
  );
  assert.equal(periods.length, 1, `one break, held once: ${JSON.stringify(periods)}`);
  assert.ok(during(Date.parse(periods[0].started_at)) && periods[0].ended_at, JSON.stringify(periods[0]));
});
