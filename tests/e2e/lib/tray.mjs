// A panel's StatusNotifier watcher (tray_host.py) on the desktop's session bus, and the tray items
// that registered with it.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { waitFor } from "./harness.mjs";

export const trayHost = path.join(path.dirname(fileURLToPath(import.meta.url)), "tray_host.py");

// Starts the watcher; it writes each registration to `registrations` (JSON).
export function startTrayWatcher(desktop, registrations) {
  desktop.adopt(
    spawn("/usr/bin/python3", [trayHost, "watch", registrations], {
      env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: desktop.busAddress },
      stdio: "ignore",
    }),
  );
}

// The first item that registered, once one has.
export function firstRegistration(registrations, what = "the tray item at the watcher") {
  return waitFor(
    what,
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
}
