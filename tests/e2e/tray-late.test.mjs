// A desktop whose panel starts after the app: no tray item is made while nothing could show it,
// and the item registers with the panel's watcher once that comes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay } from "./lib/day.mjs";
import { startTrayWatcher, firstRegistration } from "./lib/tray.mjs";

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
  startTrayWatcher(day.desktop, registrations);
  const item = await firstRegistration(registrations, "the tray item at the late watcher");
  assert.ok(item.sender && item.path, `a registration: ${JSON.stringify(item)}`);
});
