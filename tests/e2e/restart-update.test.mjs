// restart_app after an update: the program at the installed path is replaced by rename (as the
// updater does), and the restart must run the replacement, not the old image /proc/self/exe still
// names. A restart that cannot run keeps the single-instance guard.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

// The app runs from a copy of its own in a temporary directory, which the harness takes as the binary.
const built = process.env.PELMO_DESKTOP_BIN ?? path.resolve(import.meta.dirname, "../../build/bin/pelmo-desktop");
const installDir = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR ?? "/tmp"), "pelmo-installed-"));
const installed = path.join(installDir, "pelmo-desktop");
fs.copyFileSync(built, installed);
fs.chmodSync(installed, 0o755);
process.env.PELMO_DESKTOP_BIN = installed;
const { startDesktop, makeHome, startApp, appEnv, readLog, waitFor } = await import("./lib/harness.mjs");

let desktop;
before(async () => {
  desktop = await startDesktop();
});
after(async () => {
  await desktop?.stop();
  fs.rmSync(installDir, { recursive: true, force: true });
});

// Writes the file beside the installed one and renames it over it.
function replaceInstalled(text, mode) {
  const next = installed + ".new";
  fs.writeFileSync(next, text, { mode });
  fs.renameSync(next, installed);
}

function restartApp(app) {
  return app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__PELMO__.invoke("restart_app", {}).then(() => done({ ok: true }), (e) => done({ err: String(e) }));`,
  );
}

// Processes of this test's HOME that run a pelmo-desktop image (the old one shows as deleted).
function appProcesses(home) {
  let n = 0;
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!path.basename(fs.readlinkSync(`/proc/${pid}/exe`)).startsWith("pelmo-desktop")) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) n++;
    } catch {}
  }
  return n;
}

test("a restart that cannot run its program answers the error and keeps the guard", async (t) => {
  const dirs = makeHome(desktop);
  const app = await startApp(desktop, dirs);
  t.after(async () => {
    await app.stop();
    fs.copyFileSync(built, installed + ".new");
    fs.chmodSync(installed + ".new", 0o755);
    fs.renameSync(installed + ".new", installed);
  });
  replaceInstalled("not a program\n", 0o644);
  const answer = await restartApp(app);
  assert.match(answer.err ?? "", /restart failed: Permission denied/);
  // A second launch (the build's own copy) still finds the running instance.
  const again = spawnSync(built, [], { env: appEnv(desktop, dirs), timeout: 15000, stdio: "ignore" });
  assert.equal(again.status, 0);
  assert.equal(appProcesses(dirs.home), 1);
  await waitFor("the hand-over line", () => readLog(dirs.home).includes("[single-instance] duplicate launch blocked"));
  assert.ok((await app.invoke("get_agent_id", {})).ok);
});

test("restart_app runs the program now installed, with the same arguments", async (t) => {
  const dirs = makeHome(desktop);
  const app = await startApp(desktop, dirs);
  t.after(() => app.stop());
  const marker = path.join(dirs.home, "replacement-ran");
  replaceInstalled(`#!/bin/sh\nprintf '%s\\n' "$@" > '${marker}'\n`, 0o755);
  restartApp(app).catch(() => {}); // no answer: the process is replaced
  const args = await waitFor("the replacement to run", () => fs.existsSync(marker) && fs.readFileSync(marker, "utf8"), 15000, 100);
  assert.equal(args, "--automation\n");
  await waitFor("the old image to be gone", () => app.app.exitCode !== null, 10000, 100);
  assert.equal(app.app.exitCode, 0);
});
