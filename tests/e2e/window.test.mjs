// Window "main" as configured, the single-instance guard, and a start with an unwritable HOME.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDesktop, makeHome, startApp, readLog, launchAgain, countProcesses, waitFor } from "./lib/harness.mjs";

let desktop;
before(async () => {
  desktop = await startDesktop();
});
after(async () => {
  await desktop?.stop();
});

test("window main starts at 420 × 700 and keeps to its size limits", async (t) => {
  const app = await startApp(desktop, makeHome(desktop));
  t.after(() => app.stop());
  const rect = await app.wd.windowRect();
  assert.equal(rect.width, 420);
  assert.equal(rect.height, 700);
  assert.equal(await app.wd.execute("return document.title"), "Pelmo HR");
  // [asked for, what the window becomes]
  const cases = [
    [
      [100, 50],
      [220, 64],
    ],
    [
      [2000, 900],
      [520, 900],
    ],
    [
      [300, 3000],
      [300, 3000],
    ],
    [
      [420, 700],
      [420, 700],
    ],
  ];
  for (const [[w, h], [ew, eh]] of cases) {
    assert.deepEqual(await app.invoke("plugin:window|set_size", { width: w, height: h }), { ok: null });
    const got = await waitFor(
      `${ew} × ${eh}`,
      async () => {
        const r = await app.wd.windowRect();
        return r.width === ew && r.height === eh && r;
      },
      5000,
    ).catch(async () => app.wd.windowRect());
    assert.deepEqual([got.width, got.height], [ew, eh], `asked ${w} × ${h}`);
  }
  const monitors = (await app.invoke("plugin:window|monitors", {})).ok;
  assert.deepEqual(monitors, [{ x: 0, y: 0, width: 1280, height: 1024, scaleFactor: 1 }]);
  assert.deepEqual(await app.invoke("plugin:window|is_minimized", {}), { ok: false });
});

test("a second launch leaves one process and logs the hand-over", async (t) => {
  const dirs = makeHome(desktop);
  const app = await startApp(desktop, dirs);
  t.after(() => app.stop());
  assert.equal(launchAgain(desktop, dirs), 0);
  assert.equal(launchAgain(desktop, dirs), 0);
  assert.equal(countProcesses(dirs.home), 1);
  const line = "[single-instance] duplicate launch blocked — focusing the running window";
  const log = await waitFor("two hand-over lines", () => {
    const text = readLog(dirs.home);
    return text.split(line).length - 1 >= 2 && text;
  });
  assert.equal(log.split(line).length - 1, 2);
  // The running instance still answers.
  assert.ok((await app.invoke("get_agent_id", {})).ok);
});

test("a launch whose guard nobody answers starts normally", async (t) => {
  const dirs = makeHome(desktop);
  // A stale socket file: the previous instance died without removing it.
  const sock = path.join(dirs.runtime, "com.pelmo.hr.desktop.sock");
  const made = spawnSync("/usr/bin/python3", ["-c", "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", sock]);
  assert.equal(made.status, 0);
  assert.ok(fs.statSync(sock).isSocket());
  const app = await startApp(desktop, dirs);
  t.after(() => app.stop());
  assert.ok((await app.invoke("get_agent_id", {})).ok);
  // The new instance took the path over: a further launch hands over to it.
  assert.equal(launchAgain(desktop, dirs), 0);
  assert.equal(countProcesses(dirs.home), 1);
});

test("an unwritable HOME still starts and answers commands", async (t) => {
  const dirs = makeHome(desktop);
  // Root ignores permission bits, so the home lies below a regular file instead.
  const blocker = path.join(dirs.home, "file");
  fs.writeFileSync(blocker, "");
  const home = path.join(blocker, "home");
  const app = await startApp(desktop, { home, runtime: dirs.runtime });
  t.after(() => app.stop());
  const id = await app.invoke("get_agent_id", {});
  assert.equal(typeof id.ok, "string");
  assert.deepEqual(await app.invoke("set_clock_status", { clocked: true }), { ok: null });
  assert.equal((await app.wd.windowRect()).width, 420);
  assert.equal(fs.statSync(blocker).size, 0);
});

test("restart_app replaces the process with a fresh start that keeps the guard", async (t) => {
  const dirs = makeHome(desktop);
  const app = await startApp(desktop, dirs);
  t.after(() => app.stop());
  // The call gets no answer: the process is replaced while it runs, and the session with it.
  await app.wd.execute(`window.__PELMO__.invoke("restart_app", {}); return true;`).catch(() => {});
  await waitFor("a second start-up line", () => readLog(dirs.home).split("[startup]").length - 1 === 2);
  assert.equal(app.app.exitCode, null);
  await waitFor("the new guard", () => launchAgain(desktop, dirs) === 0 && readLog(dirs.home).includes("[single-instance]"));
  assert.equal(countProcesses(dirs.home), 1);
});

test("a close request is cancelled and reported while intercepted, and closes the app otherwise", async (t) => {
  const app = await startApp(desktop, makeHome(desktop));
  t.after(() => app.stop());
  const env = { ...process.env, DISPLAY: desktop.display };
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--class", "^Pelmo-desktop$"], { env, encoding: "utf8" });
  const id = found.stdout.trim().split("\n")[0];
  assert.ok(id, "window main not found");
  const requestClose = () => {
    const r = spawnSync("/usr/bin/python3", [path.join(import.meta.dirname, "lib", "close_window.py"), id], { env, encoding: "utf8" });
    assert.equal(r.status, 0, r.stderr);
  };
  await app.wd.execute(
    `window.__closes = [0, 0];
     window.__PELMO__.listen("shell://close-requested", () => window.__closes[0]++);
     window.__PELMO__.listen("shell://close-requested", () => window.__closes[1]++);`,
  );
  assert.deepEqual(await app.invoke("plugin:window|intercept_close", { enabled: true }), { ok: null });
  requestClose();
  await waitFor("the close request to reach both listeners", async () => {
    const c = await app.wd.execute("return window.__closes");
    return c[0] === 1 && c[1] === 1;
  });
  assert.ok((await app.invoke("get_agent_id", {})).ok);
  assert.deepEqual(await app.invoke("plugin:window|intercept_close", { enabled: false }), { ok: null });
  requestClose();
  await waitFor("the app to end", () => app.app.exitCode !== null, 10000);
  assert.equal(app.app.exitCode, 0);
});
