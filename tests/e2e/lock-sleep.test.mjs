// Lock and sleep as logind reports them reach the page while clocked in (the ten-minute rules
// themselves are tested with virtual time in the interface).
import { test, before, after } from "node:test";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay, signInAndClockIn, logind } from "./lib/day.mjs";

let day;
before(async () => {
  day = await startDay({ loginSession: true });
  await signInAndClockIn(day);
});
after(async () => {
  await day?.stop();
});

const session = "/org/freedesktop/login1/session/c1";
const manager = "/org/freedesktop/login1";
const sleep = (on) => logind(day.desktop, manager, "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", `[<${on}>]`);

test("lock, unlock, sleep and wake each reach the page", async (t) => {
  // [what happens, how, the page's line]
  const steps = [
    ["lock", () => logind(day.desktop, session, "org.freedesktop.login1.Session.SetLockedHint", "true"), "[SystemEvents] locked — clock-out in 10 min"],
    ["unlock", () => logind(day.desktop, session, "org.freedesktop.login1.Session.SetLockedHint", "false"), "[SystemEvents] unlocked within grace"],
    ["sleep", () => sleep(true), "[SystemEvents] suspending"],
    ["wake", () => sleep(false), "[SystemEvents] resumed"],
  ];
  for (const [what, act, line] of steps) {
    await t.test(what, async () => {
      act();
      await waitFor(`"${line}" in the log`, () => readLog(day.dirs.home).includes(line), 15000, 100);
    });
  }
});
