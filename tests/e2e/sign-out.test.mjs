// Signing out while clocked in, in the real app: what was collected reaches the service with the
// session's own tokens, once, and afterwards the window's close button closes the app (nobody is
// left to answer an intercepted close).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./lib/harness.mjs";
import { checkLedger } from "./lib/ledger.mjs";
import { startDay, signInAndClockIn, clickButton, pageText, openToolWindow, xInput, closeWindowUntil } from "./lib/day.mjs";

let day;
before(async () => {
  day = await startDay({ windowManager: true });
  // Activity samples are the idle-integrity detectors' readings: the seed has them off.
  await day.sim.call("POST", "/__sim/config", { idleIntegrity: { enabled: true } });
});
after(async () => {
  await day?.stop();
});

test("signing out while clocked in sends the last uploads with the session's tokens before they go", { timeout: 180000 }, async () => {
  await signInAndClockIn(day);
  const from = Date.now();
  const tool = await openToolWindow(day.desktop, { name: "pelmo-notes", title: "Sign-out Notes" });
  tool.activate();
  // A stored screenshot, so that its confirmation is among the last uploads.
  const moving = setInterval(() => xInput(day.desktop), 5000);
  try {
    await waitFor("a stored screenshot", async () => (await day.sim.call("GET", "/__sim/objects")).some((o) => o.uploadedAt), 60000, 500);
  } finally {
    clearInterval(moving);
  }
  const journalBefore = (await day.sim.call("GET", "/__sim/requests")).length;

  await clickButton(day.app.wd, "Profile");
  const signOutAt = Date.now();
  await clickButton(day.app.wd, "Sign out");
  // Clocked in, signing out asks first, as closing the window does.
  await clickButton(day.app.wd, "Clock Out & Sign Out");
  await waitFor("the sign-in page", async () => (await pageText(day.app.wd)).includes("Sign in to start tracking"), 30000, 200);
  const to = Date.now();

  const clockOuts = (await day.sim.received("clockOuts")).filter((c) => c.variant);
  assert.equal(clockOuts.length, 1, `clock-outs from the page: ${JSON.stringify(clockOuts)}`);
  const journal = (await day.sim.call("GET", "/__sim/requests")).slice(journalBefore);
  const refused = journal.filter((r) => r.status === 401);
  assert.deepEqual(refused, [], "an upload of the sign-out went without the session's token");
  // The segment the sign-out closed, not only those of the periodic uploads.
  const usage = await day.sim.received("appUsage");
  assert.ok(
    usage.some((s) => Date.parse(s.endedAt) >= signOutAt),
    `usage lost at the sign-out: ${JSON.stringify(usage)}`,
  );
  const { periods } = await checkLedger(day.sim, { from, to });
  assert.deepEqual(
    periods.filter((p) => p.ended_at === null),
    [],
    "a break left open on the service",
  );
});

test("after signing out the window's close button closes the app", async () => {
  await closeWindowUntil(day, "the app to exit", () => day.app.app.exitCode !== null || day.app.app.signalCode !== null);
  assert.equal(day.app.app.exitCode, 0);
});
