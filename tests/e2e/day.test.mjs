// A working day with every real piece: the sign-in form, the clock button, the native keep-alive,
// the hosts block through the helper, a blocked application ended through the helper, and closing
// the window while clocked in.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay, signInAndClockIn, clickButton, pageText, saveScreen, openToolWindow, closeWindowUntil } from "./lib/day.mjs";

let day;
before(async () => {
  day = await startDay({ windowManager: true });
});
after(async () => {
  await day?.stop();
});

test("signing in through the form and clocking in: a native keep-alive with the agent id within 5 s", async () => {
  saveScreen(day.desktop, "day-sign-in");
  const { clockIn, clockInSeenAt, keepAlive, keepAliveSeenAt } = await signInAndClockIn(day);
  const logins = await day.sim.call("GET", "/__sim/requests?path=/auth/login");
  assert.ok(
    logins.some((r) => r.status === 200),
    `no successful sign-in reached the service: ${JSON.stringify(logins)}`,
  );
  assert.equal(clockIn.agentId, day.agentId);
  assert.ok(keepAliveSeenAt - clockInSeenAt < 5000 + 500, `the first keep-alive came ${keepAliveSeenAt - clockInSeenAt} ms after the clock-in`);
  // The native side calls with the session the page handed it.
  assert.equal(keepAlive.employeeId, clockIn.employeeId);
  await waitFor("the clock-out button", async () => (await pageText(day.app.wd)).includes("Clock out"), 10000);
  saveScreen(day.desktop, "day-home-clocked-in");
  assert.match(readLog(day.dirs.home), /Clock status: IN/);
});

test("a blocked domain reaches the hosts file through the real helper", async () => {
  await day.sim.call("POST", "/__sim/config", { blockedDomains: ["blocked.example"] });
  const hosts = await waitFor(
    "the managed block",
    () => {
      const text = fs.readFileSync(day.helper.hosts, "utf8");
      return text.includes("blocked.example") && text;
    },
    60000,
    250,
  );
  assert.match(hosts, /127\.0\.0\.1 localhost/);
  assert.match(hosts, /(0\.0\.0\.0|127\.0\.0\.1)\s+blocked\.example/);
});

test("a blocked application in front is warned about, ended after 10 s, and both violations are reported", async () => {
  await day.sim.call("POST", "/__sim/config", { blockedApps: ["pelmo-blocked-tool"] });
  const tool = await openToolWindow(day.desktop, { name: "pelmo-blocked-tool", title: "Blocked Tool" });
  const warned = await waitFor(
    "the warned violation",
    async () => {
      if (!tool.ended()) tool.activate();
      return (await day.sim.received("violations")).find((v) => v.actionTaken === "warned");
    },
    30000,
    500,
  );
  assert.match(JSON.stringify(warned), /pelmo-blocked-tool/i);
  saveScreen(day.desktop, "day-blocked-app");
  await waitFor("the blocked tool to be ended", tool.ended, 30000, 200);
  assert.equal(tool.child.signalCode, "SIGKILL");
  await waitFor("the blocked violation", async () => (await day.sim.received("violations")).find((v) => v.actionTaken === "blocked"), 15000, 200);
  await day.sim.call("POST", "/__sim/config", { blockedApps: [] });
});

test("closing the window while clocked in asks first, then clocks out and closes", async () => {
  await closeWindowUntil(day, "the close question", async () => (await pageText(day.app.wd)).includes("Clock out & close?"));
  saveScreen(day.desktop, "day-close-question");
  assert.equal(day.app.app.exitCode, null, "the window closed without asking");
  const before = (await day.sim.received("clockOuts")).length;
  const closePressedAt = Date.now();
  await clickButton(day.app.wd, "Clock Out & Close");
  const clockOut = await waitFor("the clock-out at the service", async () => (await day.sim.received("clockOuts"))[before], 15000, 100);
  assert.equal(clockOut.agentId, day.agentId);
  await waitFor("the app to exit", () => day.app.app.exitCode !== null || day.app.app.signalCode !== null, 15000, 100);
  // The application usage collected since the clock-in went out before the app ended: the last
  // segment is the one the clock-out closed.
  const usage = await day.sim.received("appUsage");
  assert.ok(
    usage.some((s) => Date.parse(s.endedAt) >= closePressedAt),
    `usage lost at the close: ${JSON.stringify(usage)}`,
  );
});
