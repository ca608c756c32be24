// A desktop whose panel starts after the app: no tray item is made while nothing could show it,
// and the item registers with the panel's watcher once that comes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay } from "./lib/day.mjs";

const trayHost = path.join(path.dirname(fileURLToPath(import.meta.url)), "lib", "tray_host.py");
let day;

before(async () => {
  day = await startDay({ windowManager: true });
});
after(async () => {
  await day?.stop();
});

test("the tray item waits for a host and registers when one comes", async () => {
  await waitFor("the start without a host", () => readLog(day.dirs.home).includes("[tray] no tray host on this desktop"), 10000);
  const registrations = path.join(day.dirs.home, "tray-items-late.json");
  day.desktop.adopt(
    spawn("/usr/bin/python3", [trayHost, "watch", registrations], {
      env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: day.desktop.busAddress },
      stdio: "ignore",
    }),
  );
  const item = await waitFor(
    "the tray item at the late watcher",
    () => {
      try {
        return JSON.parse(fs.readFileSync(registrations, "utf8"))[0];
      } catch {
        return null;
      }
    },
    20000,
    200,
  );
  assert.ok(item.sender && item.path, `a registration: ${JSON.stringify(item)}`);
});
