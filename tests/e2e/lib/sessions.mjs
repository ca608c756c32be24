// Wayland desktop sessions as an ordinary user has them: headless sway, KWin or GNOME Shell, with
// their own session bus (and GNOME's system bus), every process run as that user in a home and
// runtime directory of theirs. An installed app needs nothing more than what its package put on
// the system; the app of a build gets what the package would have installed, in the user's home.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { appBinary, repoRoot, startBus, track, waitFor } from "./harness.mjs";

export const nobody = { uid: 65534, gid: 65534 };
export const installed = appBinary.startsWith("/usr/");
const here = path.dirname(new URL(import.meta.url).pathname);

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const t = setTimeout(() => child.kill("SIGKILL"), 3000);
    child.once("exit", () => {
      clearTimeout(t);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

// A home owned by the user, with its runtime directory below it; `desktop` is what the harness's
// startApp reads (no X display; the session's buses).
async function userSession(kind) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `pelmo-${kind}-`));
  const runtime = path.join(home, "run");
  fs.mkdirSync(runtime, { mode: 0o700 });
  for (const dir of [home, runtime]) fs.chownSync(dir, nobody.uid, nobody.gid);
  fs.chmodSync(home, 0o700);
  const children = [];
  const out = [];
  const session = {
    kind,
    dirs: { home, runtime },
    out,
    desktop: { tmp: home, display: undefined, busAddress: await startBus("session", home, children, nobody) },
    env: {},
    // Runs a program of the session as the user, with the session's environment.
    spawn(cmd, args, extra = {}) {
      const child = track(
        spawn(cmd, args, {
          ...nobody,
          env: this.baseEnv(extra),
          stdio: ["ignore", "pipe", "pipe"],
        }),
      );
      child.stdout.on("data", (d) => out.push(d.toString()));
      child.stderr.on("data", (d) => out.push(d.toString()));
      children.push(child);
      return child;
    },
    run(cmd, args, extra = {}) {
      return spawnSync(cmd, args, { ...nobody, env: this.baseEnv(extra), encoding: "utf8", timeout: 20000 });
    },
    baseEnv(extra) {
      const env = {
        PATH: "/usr/bin:/bin",
        HOME: home,
        XDG_RUNTIME_DIR: runtime,
        DBUS_SESSION_BUS_ADDRESS: this.desktop.busAddress,
        DBUS_SYSTEM_BUS_ADDRESS: this.desktop.systemBusAddress,
        NO_AT_BRIDGE: "1",
        ...this.env,
        ...extra,
      };
      for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
      return env;
    },
    async stop() {
      for (const c of children.reverse()) await stopChild(c);
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
  session.children = children;
  return session;
}

// What the package installs, put in the user's home for the app of a build.
function likeThePackage(session) {
  if (installed) return;
  const data = path.join(session.dirs.home, ".local", "share");
  const applications = path.join(data, "applications");
  fs.mkdirSync(applications, { recursive: true });
  const entry = fs.readFileSync(path.join(repoRoot, "packaging", "pelmo-desktop.desktop"), "utf8").replace(/^Exec=.*$/m, `Exec=${fs.realpathSync(appBinary)}`);
  fs.writeFileSync(path.join(applications, "pelmo-desktop.desktop"), entry);
  // The extension's copies as the package's own install rules lay them out (the build's component
  // of them), each answering the app of this build.
  const build = path.resolve(path.dirname(fs.realpathSync(appBinary)), "..");
  const laid = spawnSync("cmake", ["--install", build, "--component", "gnome-shell-extension", "--prefix", path.join(session.dirs.home, ".local")], { encoding: "utf8" });
  if (laid.status !== 0) throw new Error(`the extension's install rules failed: ${laid.stderr}`);
  const extensions = path.join(data, "gnome-shell", "extensions");
  for (const uuid of fs.readdirSync(extensions)) fs.writeFileSync(path.join(extensions, uuid, "callers"), fs.realpathSync(appBinary) + "\n");
  const db = path.join(session.dirs.home, "dconf-db");
  const compiled = spawnSync("dconf", ["compile", db, path.join(repoRoot, "packaging", "dconf", "local.d")]);
  if (compiled.status !== 0) throw new Error("dconf compile failed");
  fs.writeFileSync(path.join(session.dirs.home, "dconf-profile"), `user-db:user\nfile-db:${db}\n`);
  session.env.DCONF_PROFILE = path.join(session.dirs.home, "dconf-profile");
  spawnSync("chown", ["-R", `${nobody.uid}:${nobody.gid}`, session.dirs.home]);
}

const socketIn = (dir, pattern) => fs.readdirSync(dir).find((f) => pattern.test(f));

export async function startSway() {
  const s = await userSession("sway");
  const config = path.join(s.dirs.home, "config");
  fs.writeFileSync(config, "output HEADLESS-1 mode 1280x1024\nxwayland disable\n");
  s.spawn("sway", ["-c", config], { WLR_BACKENDS: "headless", WLR_RENDERER: "pixman", WLR_LIBINPUT_NO_DEVICES: "1" });
  const socket = await waitFor("sway's Wayland socket", () => socketIn(s.dirs.runtime, /^wayland-\d+$/), 15000, 100);
  const ipc = await waitFor("sway's IPC socket", () => socketIn(s.dirs.runtime, /^sway-ipc\./), 15000, 100);
  Object.assign(s.env, { WAYLAND_DISPLAY: path.join(s.dirs.runtime, socket), SWAYSOCK: path.join(s.dirs.runtime, ipc) });
  s.appEnv = { ...s.env, XDG_SESSION_TYPE: "wayland", GDK_BACKEND: "wayland" };
  s.key = () => s.run("wtype", ["-k", "Shift_L"]).status === 0;
  return s;
}

// KWin's installed binary carries a file capability that containers refuse: a plain copy drops
// it, and keeps the name that chooses its Qt platform.
export async function startKWin() {
  const s = await userSession("kwin");
  likeThePackage(s);
  // KF6 finds desktop entries, and with them the package's grant, through an applications menu,
  // which Plasma's workspace brings.
  const menus = path.join(s.dirs.home, ".config", "menus");
  fs.mkdirSync(menus, { recursive: true });
  fs.writeFileSync(
    path.join(menus, "applications.menu"),
    '<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN"\n' +
      ' "http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd">\n' +
      "<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>\n",
  );
  spawnSync("chown", ["-R", `${nobody.uid}:${nobody.gid}`, path.join(s.dirs.home, ".config")]);
  const kwin = path.join(s.dirs.home, "kwin_wayland");
  fs.copyFileSync("/usr/bin/kwin_wayland", kwin);
  fs.chmodSync(kwin, 0o755);
  Object.assign(s.env, { XDG_SESSION_TYPE: "wayland", XDG_CURRENT_DESKTOP: "KDE" });
  s.spawn(kwin, ["--virtual", "--width", "1280", "--height", "1024", "--socket", "pelmo-kwin"]);
  await waitFor("KWin's socket", () => fs.existsSync(path.join(s.dirs.runtime, "pelmo-kwin")), 15000, 100);
  await waitFor("KWin on the bus", () => s.run("gdbus", ["wait", "--session", "--timeout", "1", "org.kde.KWin"]).status === 0, 15000, 100);
  s.env.WAYLAND_DISPLAY = path.join(s.dirs.runtime, "pelmo-kwin");
  s.appEnv = { ...s.env, GDK_BACKEND: "wayland" };
  s.key = null; // KWin's fake input is granted per program: not injected here
  // ScreenShot2 is KWin's screenshot effect, which needs OpenGL compositing: KWin 6 composites
  // with QPainter where there is no DRM render node (5.27 found llvmpipe without one).
  const effect = await waitFor(
    "KWin's effects",
    () => {
      const r = s.run("gdbus", ["call", "--session", "-d", "org.kde.KWin", "-o", "/Effects", "-m", "org.kde.kwin.Effects.isEffectSupported", "screenshot"]);
      return r.status === 0 && r.stdout;
    },
    15000,
    100,
  );
  s.screenshots = effect.includes("true");
  return s;
}

export async function startGnome() {
  const s = await userSession("gnome");
  likeThePackage(s);
  s.desktop.systemBusAddress = await startBus("system", s.dirs.home, s.children, nobody);
  Object.assign(s.env, { XDG_SESSION_TYPE: "wayland", XDG_CURRENT_DESKTOP: "GNOME" });
  // The settings' writer, which turning an extension on or off goes through.
  s.spawn("/usr/libexec/dconf-service", []);
  s.spawn("gnome-shell", ["--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x1024"]);
  const shellVersion = () => {
    const r = s.run("gdbus", ["call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m", "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "ShellVersion"]);
    return r.status === 0 && /'([\d.]+)'/.exec(r.stdout)?.[1];
  };
  s.version = await waitFor("GNOME Shell on the bus", shellVersion, 30000, 200);
  await waitFor("GNOME Shell's socket", () => fs.existsSync(path.join(s.dirs.runtime, "wayland-0")), 15000, 100);
  s.env.WAYLAND_DISPLAY = path.join(s.dirs.runtime, "wayland-0");
  s.appEnv = { ...s.env, GDK_BACKEND: "wayland" };
  // Keys through Mutter's RemoteDesktop, as from a person; the shell starts in the overview,
  // which one Escape leaves.
  const keys = (...args) => s.run("/usr/bin/python3", [path.join(here, "remote_keys.py"), ...args.map(String)]);
  s.key = () => keys(42).status === 0;
  const left = keys("leave-overview");
  if (left.status !== 0) throw new Error(`no key reached GNOME Shell: ${left.stderr}`);
  s.extensions = () => {
    const r = s.run("gdbus", ["call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m", "org.gnome.Shell.Extensions.ListExtensions"]);
    return r.stdout ?? "";
  };
  s.extension = (method, uuid) => s.run("gdbus", ["call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m", `org.gnome.Shell.Extensions.${method}`, uuid]);
  return s;
}

// A plain GTK window of another program, native to Wayland.
export function openWindow(s, title) {
  const script = `
import gi, sys
gi.require_version("Gtk", "3.0")
from gi.repository import GLib
GLib.set_prgname("notes")
from gi.repository import Gtk
w = Gtk.Window(title=sys.argv[1])
w.set_default_size(640, 480)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
`;
  return s.spawn("/usr/bin/python3", ["-c", script, title], { ...s.appEnv });
}

// Width and height from a JPEG's frame header.
export function jpegSize(base64) {
  const b = Buffer.from(base64, "base64");
  for (let i = 2; i + 9 < b.length;) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    const length = b.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return { width: b.readUInt16BE(i + 7), height: b.readUInt16BE(i + 5) };
    i += 2 + length;
  }
  return null;
}
