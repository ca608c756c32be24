// Window operations that need a window manager to take effect: minimising and bringing the
// window forward. Openbox manages the test's display.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDesktop, makeHome, startApp, launchAgain, waitFor, track } from "./lib/harness.mjs";

let desktop, dirs, app, wm, windowId;
const x = (args) => spawnSync("xdotool", args, { env: { ...process.env, DISPLAY: desktop.display }, encoding: "utf8" });

before(async () => {
  desktop = await startDesktop();
  // No iconify animation: a window restored while openbox still animates its minimizing ends up
  // wherever the animation left it.
  const rc = path.join(desktop.tmp, "openbox-rc.xml");
  fs.writeFileSync(rc, '<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/rc"><theme><animateIconify>no</animateIconify></theme></openbox_config>');
  wm = track(spawn("openbox", ["--sm-disable", "--config-file", rc], { env: { PATH: process.env.PATH, DISPLAY: desktop.display, HOME: desktop.tmp }, stdio: "ignore" }));
  await waitFor("openbox", () => spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: { DISPLAY: desktop.display }, encoding: "utf8" }).stdout.includes("window id"));
  dirs = makeHome(desktop);
  app = await startApp(desktop, dirs);
  windowId = await waitFor("window main", () => x(["search", "--onlyvisible", "--class", "^Pelmo-desktop$"]).stdout.trim().split("\n")[0]);
});
after(async () => {
  await app?.stop();
  wm?.kill();
  await desktop?.stop();
});

const state = async () => ({
  minimized: (await app.invoke("plugin:window|is_minimized", {})).ok,
  focused: (await app.invoke("plugin:window|is_focused", {})).ok,
});

test("bring_to_front un-minimizes, centers and focuses window main", async () => {
  x(["windowminimize", windowId]);
  await waitFor("minimized", async () => (await state()).minimized === true);
  assert.deepEqual(await app.invoke("bring_to_front", {}), { ok: null });
  await waitFor("restored and focused", async () => {
    const s = await state();
    return s.minimized === false && s.focused === true;
  });
  const rect = await app.wd.windowRect();
  // Centered on the 1280 × 1024 screen, give or take the frame.
  assert.ok(Math.abs(rect.x + rect.width / 2 - 640) < 40, JSON.stringify(rect));
  assert.ok(Math.abs(rect.y + rect.height / 2 - 512) < 60, JSON.stringify(rect));
});

test("a second launch brings the minimized window back", async () => {
  x(["windowminimize", windowId]);
  await waitFor("minimized", async () => (await state()).minimized === true);
  assert.equal(launchAgain(desktop, dirs), 0);
  await waitFor("restored", async () => (await state()).minimized === false);
});

test("minimized, the page is hidden and its timers keep their time", async () => {
  x(["windowminimize", windowId]);
  await waitFor("the page hidden", () => app.wd.execute("return document.visibilityState === 'hidden'"));
  // WebKit would round a hidden page's repeating timers up to whole seconds: a 1-second timer
  // would run every 2, and an idle poll every 6 seconds instead of 5.
  await app.wd.execute("window.__ticks = []; const t0 = performance.now(); window.__timer = setInterval(() => window.__ticks.push(performance.now() - t0), 1000);");
  await new Promise((r) => setTimeout(r, 8500));
  const ticks = await app.wd.execute("clearInterval(window.__timer); return [document.visibilityState, window.__ticks];");
  assert.equal(ticks[0], "hidden");
  assert.ok(ticks[1].length >= 8, `ticks at ${ticks[1].map(Math.round).join(", ")} ms`);
  ticks[1].forEach((at, i) => assert.ok(Math.abs(at - 1000 * (i + 1)) < 1000, `tick ${i + 1} at ${Math.round(at)} ms`));
  assert.deepEqual(await app.invoke("bring_to_front", {}), { ok: null });
  await waitFor("restored", async () => (await state()).minimized === false);
});
