// What the agent records while clocked in, as the service receives it: a screenshot of the real
// screen through presign → PUT → confirm, activity samples once a minute, and the application in
// front as usage segments; and a picture of each screen of the window along the way.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { waitFor } from "./lib/harness.mjs";
import { checkLedger } from "./lib/ledger.mjs";
import { startDay, signInAndClockIn, clickButton, pageText, saveScreen, artifactsDir, openToolWindow, activateApp, xInput } from "./lib/day.mjs";

const tool = { name: "pelmo-notes", title: "Quarterly Figures" };
let day, notes, clockedInAt;
before(async () => {
  day = await startDay({ windowManager: true });
  // Activity samples are the idle-integrity detectors' readings: the seed has them off.
  await day.sim.call("POST", "/__sim/config", { idleIntegrity: { enabled: true } });
  await signInAndClockIn(day);
  clockedInAt = Date.now();
});
after(async () => {
  await day?.stop();
});

test("each tab of the clocked-in window, saved as a picture", async () => {
  for (const tab of ["Tasks", "Regularise", "Week", "Profile"]) {
    await clickButton(day.app.wd, tab);
    await waitFor(`the ${tab} tab`, () =>
      day.app.wd.execute(`return [...document.querySelectorAll('[role="tab"]')].some((t) => t.getAttribute("aria-selected") === "true" && t.textContent.trim() === arguments[0])`, [tab]),
    );
    saveScreen(day.desktop, `tab-${tab.toLowerCase()}`);
  }
  await clickButton(day.app.wd, "Tasks");
});

// ImageMagick's root-mean-square difference of two pictures, from 0 (the same) to 1.
function difference(a, b) {
  const r = spawnSync("compare", ["-metric", "RMSE", a, b, "null:"], { encoding: "utf8", timeout: 30000 });
  const m = /\(([\d.e-]+)\)/.exec(r.stderr);
  if (!m) throw new Error(`compare: ${r.stderr}`);
  return Number(m[1]);
}

test("a screenshot goes through presign, PUT and confirm, and is a JPEG of the screen", async () => {
  notes = await openToolWindow(day.desktop, tool);
  notes.activate();
  const before = new Set((await day.sim.call("GET", "/__sim/objects")).map((o) => o.key));
  // Presigned and stored after the window came to the front, so the picture must show it; the
  // confirmations follow in a batch (checked at the clock-out).
  const shot = await waitFor("an uploaded screenshot", async () => (await day.sim.call("GET", "/__sim/objects")).find((o) => !before.has(o.key) && o.uploadedAt), 60000, 500);
  assert.equal(shot.contentType, "image/jpeg");
  assert.deepEqual(shot.image, { format: "jpeg", width: 1280, height: 1024 }, `not a JPEG of the 1280 × 1024 screen: ${JSON.stringify(shot)}`);

  const res = await fetch(`${day.sim.api.replace(/\/api\/v1$/, "")}/__sim/objects/${encodeURIComponent(shot.key)}`);
  const jpeg = path.join(artifactsDir, "tracking-uploaded-screenshot.jpg");
  fs.mkdirSync(artifactsDir, { recursive: true });
  fs.writeFileSync(jpeg, Buffer.from(await res.arrayBuffer()));
  saveScreen(day.desktop, "tracking-screen-now");
  // The screen has hardly changed since (a clock ticks, a cursor blinks): the upload is that
  // screen, not a blank or another picture.
  const d = difference(jpeg, path.join(artifactsDir, "tracking-screen-now.png"));
  assert.ok(d < 0.08, `the uploaded picture differs from the screen by ${d}`);
  const blank = path.join(artifactsDir, "tracking-blank.png");
  spawnSync("convert", ["-size", "1280x1024", "xc:black", blank], { timeout: 30000 });
  assert.ok(difference(jpeg, blank) > 0.05, "the uploaded picture is blank");
});

test("activity samples and usage of the application in front reach the service at the clock-out", { timeout: 180000 }, async () => {
  // The tool stays in front across a sampling minute; input keeps the user active meanwhile.
  notes.activate();
  const inFrontFrom = Date.now();
  const moving = setInterval(() => xInput(day.desktop), 5000);
  try {
    await waitFor("a sampling minute with the tool in front", () => Date.now() - inFrontFrom > 65000, 70000, 1000);
  } finally {
    clearInterval(moving);
  }
  await activateApp(day);
  await clickButton(day.app.wd, "Clock out");
  await waitFor("the clock-out at the service", async () => (await day.sim.received("clockOuts")).length === 1, 15000, 100);
  await waitFor("the clock-in button", async () => (await pageText(day.app.wd)).includes("Clock in"), 15000);
  const clockedOutAt = Date.now();

  await waitFor("the tool's usage segments", async () => (await day.sim.received("appUsage")).some((s) => s.windowTitle === tool.title), 20000, 250);
  const { usage, samples } = await checkLedger(day.sim, { from: clockedInAt, to: clockedOutAt });
  const ours = usage.filter((s) => s.windowTitle === tool.title);
  for (const s of ours) {
    assert.match(s.appName, /pelmo-notes/i);
    assert.equal(s.isBrowser, false);
  }
  const inFront = ours.reduce((sum, s) => sum + s.durationSeconds, 0);
  assert.ok(inFront >= 60, `the tool was in front for ${inFront} s: ${JSON.stringify(usage)}`);
  assert.ok(
    samples.some((s) => /pelmo-notes/i.test(s.activeApp ?? "")),
    `no sample saw the tool in front: ${JSON.stringify(samples)}`,
  );
  assert.ok(samples.every((s) => s.intervalSeconds === 60 && typeof s.appearedActive === "boolean"));
});
