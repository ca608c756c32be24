// The interface never stays dead: a killed web process is replaced and the page comes back signed
// in with the open session, in the full window even when the page it replaced was the mini timer;
// a page that keeps dying gives way to a native error page whose "Reload" brings it back; a hung
// page is noticed and replaced. The native keep-alives go on throughout. And the window always
// closes: with no page to answer, the shell itself asks "Clock out & close?".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { waitFor, readLog } from "./lib/harness.mjs";
import { startDay, signInAndClockIn, webProcesses, pageText, xdotool, nativeKeepAlives, smallest, saveScreen } from "./lib/day.mjs";

let day,
  stopped = [];
before(async () => {
  day = await startDay();
});
after(async () => {
  for (const pid of stopped)
    try {
      process.kill(pid, "SIGCONT");
    } catch {}
  await day?.stop();
});

const count = (text, line) => text.split(line).length - 1;
const ends = () => count(readLog(day.dirs.home), "[shell] web process ended:");

// The page's one web process, once there is one.
const webProcess = () => waitFor("the web process", () => webProcesses(day.app.app.pid)[0], 15000, 100);

// A crashed page ends the driver's session with it: a new one is opened on the same window.
async function pageBack(timeoutMs, what = "the interface back with the open session") {
  return waitFor(
    what,
    async () => {
      try {
        return (await pageText(day.app.wd)).includes("Clock out");
      } catch {
        await day.app.wd.reopen().catch(() => {});
        return false;
      }
    },
    timeoutMs,
    250,
  );
}

async function kill(pid) {
  const before = ends();
  process.kill(pid, "SIGKILL");
  await waitFor("the end in the log", () => ends() > before, 10000);
}

// The app's one window, and its size as the X server has it.
const appWindow = () => {
  const ids = xdotool(day.desktop, ["search", "--onlyvisible", "--pid", String(day.app.app.pid)])
    .stdout.split("\n")
    .filter(Boolean);
  assert.equal(ids.length, 1, `the app's window: ${ids}`);
  return ids[0];
};
const windowSize = (id) => {
  const out = xdotool(day.desktop, ["getwindowgeometry", "--shell", id]).stdout;
  return [Number(out.match(/WIDTH=(\d+)/)?.[1]), Number(out.match(/HEIGHT=(\d+)/)?.[1])];
};

test("a killed web process: the interface is back within 10 s, signed in, on the open session, in the full window", async () => {
  await signInAndClockIn(day);
  const clockIns = (await day.sim.received("clockIns")).length;
  // the page had made the window the mini timer
  await day.app.invoke("plugin:window|set_size", { width: 340, height: 64 });
  await waitFor("the mini timer's size", () => windowSize(appWindow())[1] === 64, 5000, 100);
  const first = await webProcess();
  process.kill(first, "SIGKILL");
  const killedAt = Date.now();
  await pageBack(10000);
  assert.ok(Date.now() - killedAt <= 10000);
  assert.notEqual(await webProcess(), first);
  assert.match(readLog(day.dirs.home), /\[shell\] web process ended: crashed/);
  // The open session was adopted, not a new one started.
  assert.equal((await day.sim.received("clockIns")).length, clockIns);
  assert.deepEqual(windowSize(appWindow()), [420, 700], "the new page starts in the full window");
});

test("a page that keeps dying gives way to the error page, and Reload brings it back", async () => {
  // The kill of the test before is the first of four within ten minutes.
  for (let i = 0; i < 2; i++) {
    await kill(await webProcess());
    await pageBack(15000);
  }
  await kill(await webProcess());
  await waitFor("the shell giving up", () => readLog(day.dirs.home).includes("[shell] the page ended 4 times within 10 minutes"), 10000);
  await new Promise((r) => setTimeout(r, 2000));
  assert.deepEqual(webProcesses(day.app.app.pid), [], "no new web process after giving up");
  saveScreen(day.desktop, "page-given-up");

  // Reload has the keyboard focus on the error page.
  const windows = xdotool(day.desktop, ["search", "--onlyvisible", "--pid", String(day.app.app.pid)])
    .stdout.split("\n")
    .filter(Boolean);
  assert.equal(windows.length, 1, `the app's window: ${windows}`);
  xdotool(day.desktop, ["windowfocus", "--sync", windows[0]]);
  xdotool(day.desktop, ["key", "Return"]);
  await pageBack(15000, "the interface back after Reload");
  assert.match(readLog(day.dirs.home), /\[shell\] reloading the page at the user's request/);
});

test("a hung page is noticed and replaced", { timeout: 150000 }, async () => {
  const hung = await webProcess();
  process.kill(hung, "SIGSTOP");
  stopped = [hung];
  // Two heartbeats 30 s apart, each unanswered for 10 s.
  await waitFor("the hang in the log", () => readLog(day.dirs.home).includes("[shell] the page is hung"), 100000, 500);
  await pageBack(20000, "the interface back after the hang");
  assert.notEqual(await webProcess(), hung);
});

test("the native keep-alives went on while the page was gone", async () => {
  const times = (await nativeKeepAlives(day)).map((k) => Date.parse(k.at));
  assert.ok(times.length >= 2, `only ${times.length} keep-alives`);
  const gaps = times.slice(1).map((t, i) => (t - times[i]) / 1000);
  // The keep-alive period plus one watchdog cycle of slack.
  assert.ok(Math.max(...gaps) <= smallest.heartbeatSecs + 10, `gaps ${gaps.join(", ")} s`);
});

// WM_DELETE_WINDOW, as the title bar's close button sends it (there is no window manager here).
const closeRequest = (id) =>
  spawnSync("/usr/bin/python3", [path.join(import.meta.dirname, "lib", "close_window.py"), id], {
    env: { PATH: process.env.PATH, DISPLAY: day.desktop.display },
    encoding: "utf8",
  });
const question = () => xdotool(day.desktop, ["search", "--onlyvisible", "--name", "^Clock out & close\\?$"]).stdout.split("\n").filter(Boolean)[0];

test("closing the window while no page can answer asks natively; Cancel keeps the day, Clock Out & Close ends it", async () => {
  const outs = (await day.sim.received("clockOuts")).length;
  const givenUp = () => count(readLog(day.dirs.home), "not reloading it again");
  const before = givenUp();
  // Ends until the shell gives up (Reload forgot the earlier ones): the error page in the window.
  for (let i = 0; i < 4 && givenUp() === before; i++) {
    await kill(await webProcess());
    if (givenUp() === before) await pageBack(15000);
  }
  await waitFor("the error page", () => givenUp() > before, 10000);
  const main = appWindow();

  closeRequest(main);
  const asked = await waitFor("the shell's own question", question, 10000, 200);
  saveScreen(day.desktop, "close-question-native");
  xdotool(day.desktop, ["windowfocus", "--sync", asked]);
  xdotool(day.desktop, ["key", "Escape"]);
  await waitFor("the question gone", () => !question(), 5000, 200);
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(day.app.app.exitCode, null, "Cancel ended the app");
  assert.equal((await day.sim.received("clockOuts")).length, outs);

  closeRequest(main);
  const again = await waitFor("the question again", question, 10000, 200);
  xdotool(day.desktop, ["windowfocus", "--sync", again]);
  // Cancel has the focus (and is the default): the next button is "Clock Out & Close".
  xdotool(day.desktop, ["key", "Tab", "space"]);
  await waitFor("the app to end", () => day.app.app.exitCode !== null || day.app.app.signalCode !== null, 15000, 200);
  const out = (await day.sim.received("clockOuts")).slice(outs);
  assert.equal(out.length, 1, `clock-outs: ${JSON.stringify(out)}`);
  const log = readLog(day.dirs.home);
  assert.match(log, /\[shell\] close requested while clocked in and no page can answer: asking natively/);
  assert.match(log, /\[auto_clockout\] closing with no page: clocked out \(manual\)/);
});
