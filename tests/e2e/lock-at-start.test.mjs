// An app started while the session is locked, from outside the session's processes (autostart, a
// terminal multiplexer: no XDG_SESSION_ID, and logind knows no session for its pid), still learns
// the lock from the user's display session and reports the unlock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startDesktop, makeHome, startApp, readLog, waitFor } from "./lib/harness.mjs";
import { logind } from "./lib/day.mjs";

const session = "/org/freedesktop/login1/session/c1";
const uid = process.getuid();
let desktop, app, dirs;

before(async () => {
  desktop = await startDesktop({ logind: true });
  logind(desktop, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession", "c1", "seat0", String(uid), "alex", "true");
  // The template's GetUser adds a number to a text and fails.
  logind(desktop, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddMethod", "org.freedesktop.login1.Manager", "GetUser", "u", "o", "ret = '/org/freedesktop/login1/user/%d' % args[0]");
  logind(desktop, `/org/freedesktop/login1/user/${uid}`, "org.freedesktop.DBus.Properties.Set", "org.freedesktop.login1.User", "Display", `<("c1", objectpath "${session}")>`);
  logind(desktop, session, "org.freedesktop.login1.Session.SetLockedHint", "true");
  dirs = makeHome(desktop);
  app = await startApp(desktop, dirs);
});
after(async () => {
  await app?.stop();
  await desktop?.stop();
});

test("started while locked, the unlock reaches the page", async () => {
  await app.wd.execute(
    `window.__lockEvents = [];
     for (const name of ["system://locked", "system://unlocked"])
       window.__PELMO__.listen(name, () => window.__lockEvents.push(name));`,
  );
  await waitFor("the lock listener", () => readLog(dirs.home).includes("[system_events] Linux lock/unlock listener started"));
  logind(desktop, session, "org.freedesktop.login1.Session.SetLockedHint", "false");
  await waitFor("the unlock on the page", async () => (await app.wd.execute("return window.__lockEvents")).length > 0, 10000, 100);
  logind(desktop, session, "org.freedesktop.login1.Session.SetLockedHint", "true");
  await waitFor("the next lock on the page", async () => (await app.wd.execute("return window.__lockEvents")).length > 1, 10000, 100);
  assert.deepEqual(await app.wd.execute("return window.__lockEvents"), ["system://unlocked", "system://locked"]);
  assert.match(readLog(dirs.home), /\[system_events\] emitted system:\/\/unlocked/);
});
