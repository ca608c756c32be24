// The app's files are the user's alone: started with a umask of 000 (a user's or a service
// manager's choice) it still makes its log, its agent identifier and WebKit's storage private,
// and what an earlier start left open to others is mended at the next one, logged once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDesktop, makeHome, startApp, readLog, logFile, waitFor } from "./lib/harness.mjs";

const nobody = 65534;
const asRoot = process.getuid?.() === 0;

let desktop;
before(async () => {
  desktop = await startDesktop();
});
after(async () => {
  await desktop?.stop();
});

// A home that other accounts may enter, as home folders are on many systems (0755).
function openHome(name) {
  const dirs = makeHome(desktop, name);
  fs.chmodSync(desktop.tmp, 0o755);
  fs.chmodSync(dirs.home, 0o755);
  return dirs;
}

// Every file and folder below the home, but the runtime folder the test made.
function entries(home) {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (p === path.join(home, "run")) continue;
      out.push(p);
      if (e.isDirectory()) walk(p);
    }
  };
  walk(home);
  return out;
}

// What another account can read or change of the given paths, tried as that account.
function openToOthers(paths) {
  const r = spawnSync(
    process.execPath,
    [
      "-e",
      `
    const fs = require("fs");
    const open = [];
    for (const p of JSON.parse(process.argv[1])) {
      for (const [mode, what] of [[fs.constants.R_OK, "read"], [fs.constants.W_OK, "write"]]) {
        try { fs.accessSync(p, mode); open.push(what + " " + p); } catch {}
      }
    }
    process.stdout.write(JSON.stringify(open));`,
      JSON.stringify(paths),
    ],
    { uid: nobody, gid: nobody, encoding: "utf8" },
  );
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

async function useTheApp(dirs) {
  const app = await startApp(desktop, dirs);
  try {
    assert.deepEqual(await app.invoke("append_log", { level: "info", message: "window title: Payroll.xlsx" }), { ok: null });
    assert.ok((await app.invoke("get_agent_id", {})).ok);
    await app.wd.execute("localStorage.setItem('pelmo_private_probe', 'x'.repeat(4096)); return true;");
    await waitFor("WebKit's storage on disk", () => entries(dirs.home).some((p) => p.includes(`${path.sep}webview${path.sep}`)), 20000, 200);
  } finally {
    await app.stop();
  }
}

test("started with a umask of 000, nothing the app writes is open to other users", { skip: !asRoot && "needs root to try the files as another account" }, async () => {
  const dirs = openHome("umask");
  const umask = process.umask(0);
  try {
    await useTheApp(dirs);
  } finally {
    process.umask(umask);
  }
  const written = entries(dirs.home);
  assert.ok(written.includes(logFile(dirs.home)), "the log was written");
  assert.ok(
    written.some((p) => p.endsWith(`${path.sep}agent_id`)),
    "the agent identifier was written",
  );
  assert.deepEqual(openToOthers(written), []);
  assert.deepEqual(openToOthers([dirs.home]), [`read ${dirs.home}`], "the home itself is open: the app's own folders must be shut");
});

test("what an earlier start left open to others is made private at the next start, and said once", { skip: !asRoot && "needs root to try the files as another account" }, async () => {
  const dirs = openHome("mend");
  const data = path.join(dirs.home, ".local", "share", "com.pelmo.hr.desktop");
  const state = path.dirname(logFile(dirs.home));
  fs.mkdirSync(data, { recursive: true, mode: 0o777 });
  fs.mkdirSync(state, { recursive: true, mode: 0o755 });
  fs.chmodSync(data, 0o777);
  fs.writeFileSync(path.join(data, "agent_id"), "0b7e3d2c-5f1a-4e8b-9c6d-2a4f8e1b3c5d\n", { mode: 0o666 });
  fs.chmodSync(path.join(data, "agent_id"), 0o666);
  fs.writeFileSync(logFile(dirs.home), "", { mode: 0o644 });
  await useTheApp(dirs);
  const mode = (p) => (fs.statSync(p).mode & 0o777).toString(8);
  assert.deepEqual([data, path.join(data, "agent_id"), state, logFile(dirs.home)].map(mode), ["700", "600", "700", "600"]);
  assert.deepEqual(openToOthers(entries(dirs.home).filter((p) => p.startsWith(data) || p.startsWith(state))), []);
  const said = () =>
    readLog(dirs.home)
      .split("\n")
      .filter((l) => l.includes("[files]"));
  assert.equal(said().length, 1, said().join("\n"));
  assert.match(said()[0], /4 of the app's files and folders were open to other users; now they are the user's alone: /);
  assert.ok(said()[0].includes(`${data} (0777)`), said()[0]);

  await useTheApp(dirs);
  assert.equal(said().length, 1, "nothing left to mend at the next start");
});
