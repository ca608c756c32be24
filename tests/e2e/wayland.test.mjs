// Under Wayland (headless sway): the app is a native Wayland client, says once that keep-above
// and placement are the compositor's, and goes to the mini timer and back without one GTK
// critical or warning; the mini timer keeps its size, wherever the compositor puts it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { readLog, track, waitFor } from "./lib/harness.mjs";
import { startDay, signInAndClockIn, clickButton } from "./lib/day.mjs";

const nobody = 65534;
const task = { id: 101, title: "Prepare weekly status report" };
let sway = null,
  day = null,
  skipped = null;

// sway refuses to run as root: it runs as nobody, in a runtime directory of its own. A window of
// ours floats, as a small utility window would on a desktop that tiles.
async function startSway() {
  if (spawnSync("sway", ["--version"]).status !== 0) return { problem: "sway is not installed" };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pelmo-sway-"));
  fs.writeFileSync(path.join(dir, "config"), 'output HEADLESS-1 mode 1280x800\nxwayland disable\nfor_window [app_id="pelmo-desktop"] floating enable\n');
  fs.chownSync(dir, nobody, nobody);
  fs.chmodSync(dir, 0o700);
  const out = [];
  const child = track(
    spawn(
      "setpriv",
      [
        `--reuid=${nobody}`,
        `--regid=${nobody}`,
        "--clear-groups",
        "env",
        "-i",
        `HOME=${dir}`,
        `XDG_RUNTIME_DIR=${dir}`,
        "WLR_BACKENDS=headless",
        "WLR_RENDERER=pixman",
        "WLR_LIBINPUT_NO_DEVICES=1",
        "PATH=/usr/bin:/bin",
        "sway",
        "-c",
        path.join(dir, "config"),
      ],
      { stdio: ["ignore", "pipe", "pipe"] },
    ),
  );
  child.stdout.on("data", (d) => out.push(d.toString()));
  child.stderr.on("data", (d) => out.push(d.toString()));
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once("exit", resolve);
      child.kill("SIGTERM");
    }).then(() => fs.rmSync(dir, { recursive: true, force: true }));
  try {
    const ipc = await waitFor("sway's IPC socket", () => fs.readdirSync(dir).find((f) => f.startsWith("sway-ipc.")), 10000, 100);
    const socket = await waitFor("sway's Wayland socket", () => fs.readdirSync(dir).find((f) => /^wayland-\d+$/.test(f)), 10000, 100);
    const msg = (...args) => spawnSync("swaymsg", ["-s", path.join(dir, ipc), "-r", ...args], { encoding: "utf8", timeout: 10000 });
    await waitFor("an active output", () => JSON.parse(msg("-t", "get_outputs").stdout || "[]").some((o) => o.active), 10000, 100);
    return { wayland: path.join(dir, socket), ipc: path.join(dir, ipc), msg, tree: () => JSON.parse(msg("-t", "get_tree").stdout), stop };
  } catch (e) {
    await stop();
    return { problem: `${e.message}\n${out.join("")}` };
  }
}

// Our toplevel in sway's tree.
function ourWindow(tree) {
  const nodes = [tree];
  while (nodes.length) {
    const n = nodes.shift();
    if (n.app_id === "pelmo-desktop") return n;
    nodes.push(...(n.nodes ?? []), ...(n.floating_nodes ?? []));
  }
  return null;
}

// The app id whose node has the focus.
function focusedAppId(tree) {
  const nodes = [tree];
  while (nodes.length) {
    const n = nodes.shift();
    if (n.focused) return n.app_id ?? null;
    nodes.push(...(n.nodes ?? []), ...(n.floating_nodes ?? []));
  }
  return null;
}

// A plain GTK window of another program, native to Wayland.
const otherClient = `
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib
GLib.set_prgname("notes")
from gi.repository import Gtk
w = Gtk.Window(title="Notes")
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
`;

before(async () => {
  const started = await startSway();
  if (started.problem) {
    skipped = `headless sway cannot start here: ${started.problem}`;
    return;
  }
  sway = started;
  // A Wayland session and nothing else: no X display to fall back to.
  day = await startDay({
    env: { DISPLAY: undefined, WAYLAND_DISPLAY: sway.wayland, GDK_BACKEND: "wayland", XDG_SESSION_TYPE: "wayland", SWAYSOCK: sway.ipc },
  });
});
after(async () => {
  await day?.stop();
  await sway?.stop();
});

const gtkComplaints = (text) => text.split("\n").filter((l) => /(Gtk|Gdk|GLib-GObject|GLib)-(CRITICAL|WARNING)/.test(l));

test("a native Wayland client: to the mini timer and back with no GTK critical or warning", { timeout: 240000 }, async (t) => {
  if (skipped) return t.skip(skipped);
  const win = await waitFor("the window in sway's tree", () => ourWindow(sway.tree()), 15000, 200);
  assert.equal(win.shell, "xdg_shell", "a native Wayland window, not an X11 one");
  const line = "[window] keep-above and placement are the compositor's on this desktop";
  assert.equal(readLog(day.dirs.home).split(line).length - 1, 1, "told once at start");

  await signInAndClockIn(day);
  await clickButton(day.app.wd, "Tasks");
  await clickButton(day.app.wd, "Start", `article[aria-label="${task.title}"]`);
  await waitFor("the mini timer", () => day.app.wd.execute(`return !!document.querySelector(".mini-timer")`), 15000, 250);
  // The mini timer's own size, on X11 as here.
  const size = () => ourWindow(sway.tree())?.window_rect;
  const mini = await waitFor(
    "the window at the mini timer's size",
    () => {
      const r = size();
      return r && r.width === 340 && r.height === 64 && r;
    },
    10000,
    200,
  ).catch(size);
  assert.deepEqual([mini.width, mini.height], [340, 64], JSON.stringify(mini));

  await clickButton(day.app.wd, "Expand");
  const full = await waitFor(
    "the full window again",
    () => {
      const r = size();
      return r && r.width === 420 && r.height === 700 && r;
    },
    10000,
    200,
  ).catch(size);
  assert.deepEqual([full.width, full.height], [420, 700], JSON.stringify(full));

  // Another client takes the focus; asked forward, the window is either granted the activation
  // or the log says the compositor declined it.
  day.desktop.adopt(
    spawn("/usr/bin/python3", ["-c", otherClient], {
      env: { PATH: process.env.PATH, WAYLAND_DISPLAY: sway.wayland, GDK_BACKEND: "wayland", XDG_RUNTIME_DIR: day.dirs.runtime, NO_AT_BRIDGE: "1" },
      stdio: "ignore",
    }),
  );
  const focusedApp = () => focusedAppId(sway.tree());
  await waitFor("the other client in front", () => focusedApp() === "notes", 15000, 200);
  assert.deepEqual(await day.app.invoke("bring_to_front", {}), { ok: null });
  await new Promise((r) => setTimeout(r, 2500));
  const declined = readLog(day.dirs.home).includes("[window] the compositor declined to bring the window forward");
  assert.ok(focusedApp() === "pelmo-desktop" || declined, `in front: ${focusedApp()}, and nothing in the log`);

  assert.deepEqual(gtkComplaints(day.app.output()), []);
});

test("under sway the compositor tells idle, the window in front and the screen", { timeout: 240000 }, async (t) => {
  if (skipped) return t.skip(skipped);
  // sway 1.7 offers org_kde_kwin_idle alone, sway 1.10 the standard protocol alone.
  const globals = spawnSync("wayland-info", [], { env: { PATH: process.env.PATH, WAYLAND_DISPLAY: sway.wayland }, encoding: "utf8", timeout: 10000 });
  assert.equal(globals.status, 0, `wayland-info: ${globals.error ?? globals.stderr}`);
  const idle = globals.stdout.includes("'ext_idle_notifier_v1'") ? "ext-idle-notify" : "kde-idle";
  assert.match(readLog(day.dirs.home), new RegExp(`\\[platform\\] idle: ${idle}, window: sway, capture: wlr-screencopy`));
  // Typing goes on as a person's would: the idle reading is the compositor's, not XWayland's.
  const type = () => spawnSync("wtype", ["-k", "Shift_L"], { env: { PATH: process.env.PATH, WAYLAND_DISPLAY: sway.wayland } });
  const typing = setInterval(type, 3000);
  try {
    sway.msg('[app_id="notes"] focus');
    await waitFor("the other client in front", () => focusedAppId(sway.tree()) === "notes", 10000, 200);
    const inFrontFrom = Date.now();
    const before = new Set((await day.sim.call("GET", "/__sim/objects")).map((o) => o.key));
    const shot = await waitFor("a screenshot of the compositor's output", async () => (await day.sim.call("GET", "/__sim/objects")).find((o) => !before.has(o.key) && o.uploadedAt), 60000, 500);
    assert.deepEqual(shot.image, { format: "jpeg", width: 1280, height: 800 }, JSON.stringify(shot));
    await waitFor("a while with the other client in front", () => Date.now() - inFrontFrom > 20000, 30000, 1000);
    await clickButton(day.app.wd, "Clock out");
    await waitFor("the clock-out at the service", async () => (await day.sim.received("clockOuts")).length >= 1, 20000, 250);
  } finally {
    clearInterval(typing);
  }
  const usage = await waitFor("the other client's usage", async () => (await day.sim.received("appUsage")).find((s) => s.windowTitle === "Notes"), 20000, 250);
  assert.equal(usage.appName, "notes");
  // Nobody was idle long enough to be warned, as the compositor saw the typing.
  assert.deepEqual(
    (await day.sim.received("clockOuts")).map((c) => c.body?.source ?? c.body?.reason ?? "manual").filter((s) => s === "idle"),
    [],
  );
});
