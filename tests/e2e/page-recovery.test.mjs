// The interface never stays dead: a killed web process is replaced and the page comes back signed
// in with the open session; a page that keeps dying gives way to a native error page whose
// "Reload" brings it back; a hung page is noticed and replaced. The native keep-alives go on
// throughout.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor, readLog } from "./lib/harness.mjs";
import { startDay, signInAndClockIn, webProcesses, pageText, xdotool, nativeKeepAlives, smallest, saveScreen } from "./lib/day.mjs";

let day, stopped = [];
before(async () => {
  day = await startDay();
});
after(async () => {
  for (const pid of stopped) try { process.kill(pid, "SIGCONT"); } catch {}
  await day?.stop();
});

const count = (text, line) => text.split(line).length - 1;
const ends = () => count(readLog(day.dirs.home), "[shell] web process ended:");

// The page's one web process, once there is one.
const webProcess = () => waitFor("the web process", () => webProcesses(day.app.app.pid)[0], 15000, 100);

// A crashed page ends the driver's session with it: a new one is opened on the same window.
async function pageBack(timeoutMs, what = "the interface back with the open session") {
  return waitFor(what, async () => {
    try {
      return (await pageText(day.app.wd)).includes("Clock out");
    } catch {
      await day.app.wd.reopen().catch(() => {});
      return false;
    }
  }, timeoutMs, 250);
}

async function kill(pid) {
  const before = ends();
  process.kill(pid, "SIGKILL");
  await waitFor("the end in the log", () => ends() > before, 10000);
}

test("a killed web process: the interface is back within 10 s, signed in, on the open session", async () => {
  await signInAndClockIn(day);
  const clockIns = (await day.sim.received("clockIns")).length;
  const first = await webProcess();
  process.kill(first, "SIGKILL");
  const killedAt = Date.now();
  await pageBack(10000);
  assert.ok(Date.now() - killedAt <= 10000);
  assert.notEqual(await webProcess(), first);
  assert.match(readLog(day.dirs.home), /\[shell\] web process ended: crashed/);
  // The open session was adopted, not a new one started.
  assert.equal((await day.sim.received("clockIns")).length, clockIns);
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
  const windows = xdotool(day.desktop, ["search", "--onlyvisible", "--pid", String(day.app.app.pid)]).stdout.split("\n").filter(Boolean);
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
