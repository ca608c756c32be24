// The tray menu as a panel reads it over com.canonical.dbusmenu (AppIndicator shows no tooltip
// and takes no click): its first line follows the clock state, "Quit" goes through the window's
// close flow, and "What is recorded today" (like the "Monitoring" badge) opens the day's record,
// whose totals are what the simulator holds for the session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { waitFor } from "./lib/harness.mjs";
import { trayHost, startTrayWatcher, firstRegistration } from "./lib/tray.mjs";
import { startDay, signInAndClockIn, clickButton, pageText, openToolWindow, activateApp, xInput, saveScreen, xdotool } from "./lib/day.mjs";

let day, registrations;

before(async () => {
  day = await startDay({
    windowManager: true,
    // A panel's watcher on the session bus before the app starts, as a desktop has it.
    beforeApp: async (dirs, desktop) => {
      registrations = path.join(dirs.home, "tray-items.json");
      startTrayWatcher(desktop, registrations);
      const wait = spawnSync("gdbus", ["wait", "--session", "--timeout", "10", "org.kde.StatusNotifierWatcher"], {
        env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: desktop.busAddress },
        timeout: 15000,
      });
      if (wait.status !== 0) throw new Error("the tray watcher did not come up");
    },
  });
  // Activity samples are the idle-integrity detectors' readings: the seed has them off.
  await day.sim.call("POST", "/__sim/config", { idleIntegrity: { enabled: true } });
});
after(async () => {
  await day?.stop();
});

const host = (...args) => {
  const r = spawnSync("/usr/bin/python3", [trayHost, ...args], {
    env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: day.desktop.busAddress },
    encoding: "utf8",
    timeout: 15000,
  });
  if (r.status !== 0) throw new Error(`tray_host ${args[0]}: ${r.stderr}`);
  return r.stdout;
};

let item;
const menu = () => JSON.parse(host("layout", item.sender, item.path)).filter((i) => i.visible && i.type !== "separator");
const firstLine = async () => (await menu())[0];

test("the menu carries the tooltip's line and the three actions", async () => {
  item = await firstRegistration(registrations);
  const items = menu();
  assert.deepEqual(
    items.map((i) => i.label),
    ["Pelmo HR — Not Clocked In", "Open Pelmo HR", "What is recorded today", "Quit"],
  );
  assert.equal(items[0].enabled, false, "the first line can be clicked");
  assert.ok(
    items.slice(1).every((i) => i.enabled !== false),
    `an action is disabled: ${JSON.stringify(items)}`,
  );
});

test("Open Pelmo HR brings a minimised window back", async () => {
  const windowId = await activateApp(day);
  const minimised = async () => (await day.app.invoke("plugin:window|is_minimized", {})).ok === true;
  xdotool(day.desktop, ["windowminimize", "--sync", windowId]);
  await waitFor("the window minimised", minimised, 10000, 200);
  host("click", item.sender, item.path, "Open Pelmo HR");
  await waitFor("the window back", async () => !(await minimised()), 10000, 200);
});

test("the first line follows the clock state", async () => {
  await signInAndClockIn(day);
  await waitFor("the clocked-in line", async () => /^Pelmo HR — Clocked In \(\d+m\)$/.test((await firstLine()).label), 15000, 250);
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The record screen's figures, as the page shows them.
const shownRecord = (wd) =>
  wd.execute(`
    const q = (css) => document.querySelector(css);
    if (!q('[data-record="minutes"]')) return null;
    return {
      minutes: q('[data-record="minutes"]').textContent,
      apps: [...document.querySelectorAll('[data-record="apps"] li')].map((li) => [li.querySelector(".row-label").textContent, Number(li.dataset.seconds)]),
      screenshots: document.querySelectorAll('[data-record="screenshots"] figure').length,
      thumbnails: document.querySelectorAll('[data-record="screenshots"] img').length,
      waiting: q('[data-record="waiting"]').textContent,
    };`);

test("the Monitoring badge opens the day's record", { timeout: 60000 }, async () => {
  const tool = await openToolWindow(day.desktop, { name: "pelmo-record-notes", title: "Record Notes" });
  tool.activate();
  const moving = setInterval(() => xInput(day.desktop), 3000);
  try {
    // in front across two usage polls and a capture
    await waitFor("a stored screenshot", async () => (await day.sim.call("GET", "/__sim/objects")).some((o) => o.uploadedAt), 30000, 500);
    await sleep(6000);
  } finally {
    clearInterval(moving);
  }
  await activateApp(day);
  await clickButton(day.app.wd, "Monitoring");
  await waitFor("the day's record", async () => (await pageText(day.app.wd)).includes("What is recorded today"), 10000, 200);
  await waitFor("a thumbnail on it", async () => (await shownRecord(day.app.wd))?.thumbnails > 0, 20000, 500);
  await clickButton(day.app.wd, "Back");
  await waitFor("the clocked-in screen again", async () => (await pageText(day.app.wd)).includes("Clock out"), 10000, 200);
});

test("Quit while clocked in asks to clock out first, and Cancel keeps the app", async () => {
  host("click", item.sender, item.path, "Quit");
  await waitFor("the close question", async () => (await pageText(day.app.wd)).includes("Clock out & close?"), 15000, 200);
  await clickButton(day.app.wd, "Cancel");
  await waitFor("the question gone", async () => !(await pageText(day.app.wd)).includes("Clock out & close?"), 10000, 200);
  assert.equal(day.app.app.exitCode, null, "the app ended");
  assert.equal((await day.sim.received("clockOuts")).length, 0, "Cancel clocked out");
});

test("after the clock-out the first line says so again", async () => {
  await clickButton(day.app.wd, "Clock out");
  await waitFor("the clock-out at the service", async () => (await day.sim.received("clockOuts")).length === 1, 15000, 100);
  await waitFor("the not-clocked-in line", async () => (await firstLine()).label === "Pelmo HR — Not Clocked In", 15000, 250);
});

test("What is recorded today, from the tray: the screen's totals are the simulator's day", { timeout: 90000 }, async () => {
  host("click", item.sender, item.path, "What is recorded today");
  await waitFor("the day's record", async () => (await pageText(day.app.wd)).includes("What is recorded today"), 10000, 200);
  const shown = await waitFor(
    "everything sent",
    async () => {
      const r = await shownRecord(day.app.wd);
      return r?.waiting === "Nothing waiting" && r;
    },
    40000,
    500,
  );

  const samples = await day.sim.received("activitySamples");
  const active = samples.filter((s) => s.appearedActive).length;
  assert.equal(shown.minutes, `${active} active min · ${samples.length - active} idle min`);
  assert.ok(samples.length > 0, "no samples in the session");
  const seconds = new Map();
  for (const s of await day.sim.received("appUsage")) seconds.set(s.appName, (seconds.get(s.appName) ?? 0) + s.durationSeconds);
  assert.deepEqual(new Map(shown.apps), seconds);
  assert.ok(seconds.has("pelmo-record-notes") || [...seconds.keys()].some((n) => /record-notes/i.test(n)), `the tool is not among the applications: ${JSON.stringify([...seconds])}`);
  const stored = (await day.sim.call("GET", "/__sim/objects")).filter((o) => o.uploadedAt);
  assert.equal(shown.screenshots, stored.length);
  saveScreen(day.desktop, "record-screen");
});
