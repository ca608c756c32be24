// The command surface as the page sees it: argument conversion, unknown names, malformed calls,
// and the small commands whose effects show in the log file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startDesktop, makeHome, startApp, readLog, waitFor, repoRoot } from "./lib/harness.mjs";

// The attendance guard owns these log lines; until it replaces its placeholder they cannot appear.
const guardPending = fs.existsSync(path.join(repoRoot, "src/auto_clockout/stub.cpp")) ? "the attendance guard is still a placeholder" : false;

let desktop, dirs, app;
before(async () => {
  desktop = await startDesktop();
  dirs = makeHome(desktop);
  app = await startApp(desktop, dirs);
});
after(async () => {
  await app?.stop();
  await desktop?.stop();
});

const count = (text, needle) => text.split(needle).length - 1;

test("arguments are converted before a command runs", async (t) => {
  // [command, args, pattern the rejection must match]
  const refused = [
    ["set_idle_threshold", {}, /seconds.*set_idle_threshold|set_idle_threshold.*seconds/],
    ["set_idle_threshold", { seconds: "600" }, /seconds.*set_idle_threshold/],
    ["set_idle_threshold", { seconds: 1.5 }, /seconds.*set_idle_threshold/],
    ["set_idle_threshold", { seconds: -1 }, /seconds.*set_idle_threshold/],
    ["set_idle_threshold", { seconds: 1e21 }, /seconds.*set_idle_threshold/],
    ["suppress_auto_clockout", { ms: -5 }, /ms.*suppress_auto_clockout/],
    ["terminate_process", { pid: 2.5 }, /pid.*terminate_process/],
    ["terminate_process", { pid: 4294967296 }, /pid.*terminate_process/],
    ["set_clock_status", { clocked: "yes" }, /clocked.*set_clock_status/],
    ["set_clock_status", { Clocked: true }, /clocked.*set_clock_status/],
    ["has_screen_recording_permission", {}, /prompt.*has_screen_recording_permission/],
    ["write_hosts_block", { domains: "example.com" }, /domains.*write_hosts_block/],
    ["write_hosts_block", { domains: ["a.com", 7] }, /domains.*write_hosts_block/],
    ["set_inactive_tracking", { enabled: true, keepaliveSecs: 0.5 }, /keepaliveSecs.*set_inactive_tracking/],
    ["set_active_task", { taskId: 12 }, /taskId.*set_active_task/],
    ["set_auth_context", { apiBase: "x", accessToken: "a", refreshToken: "r", tenantId: "t" }, /appVersion.*set_auth_context/],
    ["open_external_url", { url: null }, /url.*open_external_url/],
    ["get_agent_id", [1, 2], /get_agent_id/],
    ["Set_Clock_Status", { clocked: true }, /unknown command/],
    ["no_such_command", {}, /unknown command/],
    ["plugin:nothing|here", {}, /unknown command/],
    ["plugin:window|set_size", { width: -1, height: 10 }, /width.*plugin:window\|set_size/],
    ["plugin:http|fetch", { method: "GET" }, /url.*plugin:http\|fetch/],
    // This build has no update signing key: updates are off, and say so.
    ["plugin:updater|check", {}, /no update signing key/],
    ["plugin:updater|download_and_install", {}, /no update signing key/],
  ];
  for (const [name, args, pattern] of refused) {
    await t.test(`${name} ${JSON.stringify(args)}`, async () => {
      const r = await app.invoke(name, args);
      assert.ok(r.err, `expected a rejection, got ${JSON.stringify(r)}`);
      assert.match(r.err, pattern);
    });
  }
  // Accepted calls, with arguments the command does not name ignored.
  const accepted = [
    ["get_agent_id", {}, (v) => typeof v === "string" && v.length > 0],
    ["get_agent_id", undefined, (v) => typeof v === "string"],
    ["get_idle_time", { extra: "ignored" }, (v) => Number.isInteger(v) && v >= 0],
    ["set_active_task", { taskId: null }, (v) => v === null],
    ["set_active_task", {}, (v) => v === null],
    ["set_inactive_tracking", { enabled: false, keepaliveSecs: null }, (v) => v === null],
    ["suppress_auto_clockout", { ms: 2.0 }, (v) => v === null],
    ["update_tray_tooltip", { text: "Pelmo HR — Clocked In" }, (v) => v === null],
    ["bring_to_front", {}, (v) => v === null],
    ["plugin:app|info", {}, (v) => v.name === "Pelmo HR" && v.version === "1.0.20" && v.identifier === "com.pelmo.hr.desktop" && v.platform === "linux"],
  ];
  for (const [name, args, check] of accepted) {
    await t.test(`${name} ${JSON.stringify(args)} answers`, async () => {
      const r = await app.invoke(name, args);
      assert.ok("ok" in r, `rejected: ${r.err}`);
      assert.ok(check(r.ok), `unexpected result ${JSON.stringify(r.ok)}`);
    });
  }
});

test("a malformed message is answered with an error and the process carries on", async () => {
  // Raw messages, as the page's half of the bridge hands them to the bridge's own script world.
  const rejected = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     let id = 1000;
     const post = (text) => new Promise((resolve) => {
       const mine = String(++id);
       const onReply = (event) => {
         if (!event.detail.startsWith(mine + ":")) return;
         window.removeEventListener("__pelmo_reply__", onReply);
         resolve(event.detail.slice(mine.length + 1));
       };
       window.addEventListener("__pelmo_reply__", onReply);
       window.dispatchEvent(new CustomEvent("__pelmo_call__", { detail: mine + ":" + text, cancelable: true }));
     });
     Promise.all([
       post("not json"),
       post("[1,2]"),
       post('{"args":{}}'),
       post('{"cmd":42}'),
       post("x".repeat(40 * 1024 * 1024)),
     ]).then(done);`,
  );
  assert.equal(rejected.length, 5);
  for (const r of rejected) assert.match(r, /^emalformed call/);
  assert.ok((await app.invoke("get_agent_id", {})).ok);
});

test("set_idle_threshold 0 is ignored and logs nothing", { skip: guardPending }, async () => {
  const r = await app.invoke("set_idle_threshold", { seconds: 0 });
  assert.deepEqual(r, { ok: null });
  assert.ok((await app.invoke("set_idle_threshold", { seconds: 900 })).ok === null);
  const log = await waitFor("the threshold line", () => {
    const text = readLog(dirs.home);
    return text.includes("Idle threshold set to 900s") && text;
  });
  assert.equal(count(log, "Idle threshold set to"), 1);
  assert.ok(!log.includes("Idle threshold set to 0s"));
});

test("set_clock_status with the same value twice logs once", { skip: guardPending }, async () => {
  assert.deepEqual(await app.invoke("set_clock_status", { clocked: true }), { ok: null });
  assert.deepEqual(await app.invoke("set_clock_status", { clocked: true }), { ok: null });
  // A later call that changes the value proves the earlier ones were all written by now.
  assert.deepEqual(await app.invoke("set_clock_status", { clocked: false }), { ok: null });
  const log = await waitFor("Clock status: OUT", () => {
    const text = readLog(dirs.home);
    return text.includes("Clock status: OUT") && text;
  });
  assert.equal(count(log, "Clock status: IN"), 1);
});

test("append_log without message fails and writes nothing", async () => {
  const before = readLog(dirs.home);
  const r = await app.invoke("append_log", { level: "info" });
  assert.match(r.err ?? "", /message.*append_log/);
  assert.equal(readLog(dirs.home), before);
  assert.deepEqual(await app.invoke("append_log", { level: "info", message: "[renderer] hello from the page" }), { ok: null });
  assert.match(readLog(dirs.home), /\[app_lib::renderer\] \[renderer\] hello from the page/);
});

test("calls are answered in the order they were made", async () => {
  const order = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     const seen = [];
     const calls = [];
     for (let i = 0; i < 50; i++)
       calls.push(window.__PELMO__.invoke(i % 2 ? "get_idle_time" : "nope", {}).then(() => seen.push(i), () => seen.push(i)));
     Promise.all(calls).then(() => done(seen));`,
  );
  assert.deepEqual(order, [...Array(50).keys()]);
});

test("the start names where idle, the window in front and the screen come from", async () => {
  const line = await waitFor("the platform line", () =>
    readLog(dirs.home)
      .split("\n")
      .find((l) => l.includes("[platform]")),
  );
  assert.match(line, /\[platform\] idle: x11, window: x11, capture: x11$/);
});

test("a record's fields reach the page in the order it lists them", async () => {
  // Read in the page: the driver's own serialisation of the answer does not keep the order.
  const keys = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__PELMO__.invoke("get_idle_state", {}).then((v) => done(Object.keys(v)), (e) => done(String(e)));`,
  );
  assert.deepEqual(keys, ["idleSeconds", "hookState", "genuineSeen"]);
});
