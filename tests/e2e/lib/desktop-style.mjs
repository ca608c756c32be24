// The desktop's style settings as the app finds them: the desktop portal's settings on the test's
// session bus (portal_settings.py beside this file), GTK's settings file, and an X settings
// daemon (xsettingsd) for GTK's font resolution. Each can be changed while the app runs.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const template = path.join(path.dirname(fileURLToPath(import.meta.url)), "portal_settings.py");
const PORTAL = "org.freedesktop.portal.Desktop";

// `settings`: {"color-scheme": 0 | 1 | 2}, or {} for a portal without it.
export function startPortal(desktop, settings = {}) {
  const env = { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: desktop.busAddress };
  desktop.adopt(spawn("/usr/bin/python3", ["-m", "dbusmock", "--template", template, "-p", JSON.stringify(settings)], { env, stdio: "ignore" }));
  const wait = spawnSync("gdbus", ["wait", "--session", "--timeout", "10", PORTAL], { env, timeout: 15000 });
  if (wait.status !== 0) throw new Error("the portal mock did not come up on the session bus");
  return {
    colorScheme(value) {
      const r = spawnSync(
        "gdbus",
        ["call", "--session", "-d", PORTAL, "-o", "/org/freedesktop/portal/desktop", "-m", "org.freedesktop.portal.Settings.SetSetting", "org.freedesktop.appearance", "color-scheme", `<uint32 ${value}>`],
        { env, encoding: "utf8", timeout: 10000 },
      );
      if (r.status !== 0) throw new Error(`SetSetting color-scheme: ${r.stderr}`);
    },
  };
}

// GTK's own settings file in the app's HOME, e.g. {"gtk-application-prefer-dark-theme": 1}.
export function writeGtkSettings(home, settings) {
  const dir = path.join(home, ".config", "gtk-3.0");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, "settings.ini"),
    `[Settings]\n${Object.entries(settings)
      .map(([k, v]) => `${k}=${v}`)
      .join("\n")}\n`,
  );
}

// xsettingsd on the test's display, serving GTK's font resolution (Xft/DPI, 1024ths of a dot
// per inch, 96 at normal size), as a desktop's settings daemon does (GNOME's carries its
// text-scaling-factor in it); `dpi(value)` changes it.
export function startXSettings(desktop, dpi) {
  const config = path.join(fs.mkdtempSync(path.join(desktop.tmp, "xsettings-")), "xsettingsd.conf");
  const write = (value) => fs.writeFileSync(config, `Xft/DPI ${value}\n`);
  write(dpi);
  const env = { PATH: process.env.PATH, DISPLAY: desktop.display, HOME: desktop.tmp };
  // GTK takes the settings whenever the manager appears, so nothing waits for it here.
  const child = desktop.adopt(spawn("xsettingsd", ["-c", config], { env, stdio: "ignore" }));
  return {
    dpi(value) {
      write(value);
      child.kill("SIGHUP");
    },
  };
}
