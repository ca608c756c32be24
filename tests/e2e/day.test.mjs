// A working day with every real piece: the sign-in form, the clock button, the native keep-alive,
// the hosts block through the helper, and closing the window while clocked in.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { startDesktop, makeHome, startApp, writeSettings, readLog, waitFor } from "./lib/harness.mjs";
import {
  startSimulator, smallestPolicies, startHelper, startKeyring, settingsFor, signIn, clickButton,
  pageText, saveScreen, startWindowManager, xdotool, xInput, pendingUntilCalled,
} from "./lib/day.mjs";

let desktop, sim, helper, dirs, app, agentId;
before(async () => {
  desktop = await startDesktop({ logind: true });
  await startWindowManager(desktop);
  sim = await startSimulator(desktop);
  await smallestPolicies(sim);
  helper = await startHelper(desktop);
  dirs = makeHome(desktop);
  startKeyring(desktop, dirs);
  writeSettings(dirs.home, settingsFor(sim));
  xInput(desktop);
  app = await startApp(desktop, dirs, { env: { PELMO_HELPER_SOCKET: helper.socket, PELMO_HOSTS_FILE: helper.hosts } });
  agentId = (await app.invoke("get_agent_id", {})).ok;
});
after(async () => {
  await app?.stop();
  await desktop?.stop();
});

test("signing in through the form reaches the home screen", async () => {
  await waitFor("the sign-in page", async () => (await pageText(app.wd)).includes("Sign in"), 30000);
  saveScreen(desktop, "day-sign-in");
  await signIn(app.wd);
  await waitFor("the home screen's clock button", async () => (await pageText(app.wd)).includes("Clock in"), 30000);
  saveScreen(desktop, "day-home-clocked-out");
  const logins = (await sim.call("GET", "/__sim/requests?path=/auth/login")) ?? [];
  assert.ok(logins.some((r) => r.status === 200), `no successful sign-in reached the service: ${JSON.stringify(logins)}`);
});

test("clocking in with the button: a native keep-alive with the agent id within 5 s", async () => {
  xInput(desktop);
  await clickButton(app.wd, "Clock in");
  const clockIn = await waitFor("the clock-in at the service", async () => (await sim.received("clockIns"))[0], 15000, 100);
  const clockedAt = Date.now();
  assert.equal(clockIn.agentId, agentId);
  const keepAlive = await waitFor(
    "a native keep-alive",
    async () => (await sim.received("keepAlives")).find((k) => k.agentId === agentId && !k.variant),
    15000,
    100,
  );
  assert.ok(Date.now() - clockedAt < 5000 + 500, `the first keep-alive came ${Date.now() - clockedAt} ms after the clock-in`);
  // The native side calls with the session the page handed it.
  assert.equal(keepAlive.employeeId, clockIn.employeeId);
  await waitFor("the clock-out button", async () => (await pageText(app.wd)).includes("Clock out"), 10000);
  saveScreen(desktop, "day-home-clocked-in");
  assert.match(readLog(dirs.home), /Clock status: IN/);
});

test("a blocked domain reaches the hosts file through the real helper",
  { skip: pendingUntilCalled("writeHostsBlock", "the hosts-block sync") }, async () => {
  await sim.call("POST", "/__sim/config", { blockedDomains: ["blocked.example"] });
  const hosts = await waitFor("the managed block", () => {
    const text = fs.readFileSync(helper.hosts, "utf8");
    return text.includes("blocked.example") && text;
  }, 60000, 250);
  assert.match(hosts, /127\.0\.0\.1 localhost/);
  assert.match(hosts, /0\.0\.0\.0\s+blocked\.example|127\.0\.0\.1\s+blocked\.example/);
});

test("closing the window while clocked in asks first, then clocks out and closes", async () => {
  const x = (args) => xdotool(desktop, args);
  const windowId = await waitFor("window main", () => x(["search", "--onlyvisible", "--class", "^Pelmo-desktop$"]).stdout.trim().split("\n")[0]);
  // Alt+F4 through the window manager: a close request (WM_DELETE_WINDOW), not a destroy.
  x(["windowactivate", "--sync", windowId]);
  x(["key", "alt+F4"]);
  await waitFor("the close question", async () => (await pageText(app.wd)).includes("Clock out & close?"), 10000);
  saveScreen(desktop, "day-close-question");
  assert.equal(app.app.exitCode, null, "the window closed without asking");
  const before = (await sim.received("clockOuts")).length;
  await clickButton(app.wd, "Clock Out & Close");
  const clockOut = await waitFor("the clock-out at the service", async () => (await sim.received("clockOuts"))[before], 15000, 100);
  assert.equal(clockOut.agentId, agentId);
  await waitFor("the app to exit", () => app.app.exitCode !== null || app.app.signalCode !== null, 15000, 100);
});
