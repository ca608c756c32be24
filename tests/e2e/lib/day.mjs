// What a working day needs beside the display and the app: the HR service simulator, the real
// helper on a temporary socket and hosts file, a Secret Service, and the page's own controls.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { freePort, waitFor, repoRoot, appEnv, startDesktop, makeHome, startApp, writeSettings, readLog } from "./harness.mjs";

export const helperBinary = process.env.PELMO_HELPER_BIN ?? path.join(repoRoot, "build", "bin", "pelmo-helper");

// Screens saved along the way, for a person to look at after a run.
export const artifactsDir = process.env.PELMO_E2E_ARTIFACTS ?? path.join(repoRoot, "build", "e2e-artifacts");

export const demoUser = { workspace: "demo", email: "alex@demo.test", password: "Pelmo#2026" };

// The simulator on a free loopback port (files run side by side; the demo may hold 3005). Its
// state lives in a file, so that `stop()` and `start()` take the service away and bring it back
// on the same port with everything it held, as a restarted service would.
export async function startSimulator(desktop) {
  const port = await freePort();
  const stateFile = path.join(fs.mkdtempSync(path.join(desktop.tmp, "sim-")), "state.bin");
  const out = [];
  const origin = `http://127.0.0.1:${port}`;
  let child = null;
  const call = async (method, p, body) => {
    const res = await fetch(origin + p, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(10000),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  const start = async () => {
    child = spawn(process.execPath, ["--import", "tsx", "src/main.ts"], {
      cwd: path.join(repoRoot, "devserver"),
      env: { PATH: process.env.PATH, PORT: String(port), HOST: "127.0.0.1", SIM_QUIET: "1", SIM_STATE_FILE: stateFile },
      stdio: ["ignore", "pipe", "pipe"],
    });
    child.stdout.on("data", (d) => out.push(d.toString()));
    child.stderr.on("data", (d) => out.push(d.toString()));
    desktop.adopt(child);
    const running = child;
    await waitFor(
      "the simulator",
      async () => {
        if (running.exitCode !== null) throw new Error(`the simulator exited: ${out.join("")}`);
        return (await fetch(`${origin}/api/v1/health`, { signal: AbortSignal.timeout(2000) })).ok;
      },
      60000,
      200,
    );
  };
  const stop = async () => {
    const running = child;
    if (!running || running.exitCode !== null || running.signalCode !== null) return;
    const exited = new Promise((resolve) => running.once("exit", resolve));
    running.kill("SIGTERM"); // it writes its state on the way out
    await exited;
  };
  await start();
  // The seed leaves last week empty, so on some days the interface opens its dialog about the
  // previous day over the whole window; a test that wants it sets the alert itself.
  await call("POST", "/__sim/alert", { show: false });
  return {
    api: `${origin}/api/v1`,
    call,
    received: (kind) => call("GET", `/__sim/received/${kind}`),
    output: () => out.join(""),
    start,
    stop,
  };
}

// The company's policies at the smallest values the agent accepts.
export const smallest = { idleClockOutSecs: 60, heartbeatSecs: 60, inactivitySecs: 60, screenshotSecs: 10 };

export async function smallestPolicies(sim) {
  await sim.call("POST", "/__sim/policy", {
    inactivity: { timeoutSeconds: smallest.inactivitySecs },
    heartbeat: { intervalSeconds: smallest.heartbeatSecs },
    idleClockOut: { enabled: true, thresholdSeconds: smallest.idleClockOutSecs },
  });
  await sim.call("POST", "/__sim/config", { screenshot: { enabled: true, intervalSeconds: smallest.screenshotSecs } });
}

// `pelmo-helper run` on a socket and hosts file of the test's own; `kill()` ends it the hard
// way and `start()` runs it again on the same socket and file.
export async function startHelper(desktop) {
  const dir = fs.mkdtempSync(path.join(desktop.tmp, "helper-"));
  const socket = path.join(dir, "helper.sock");
  const hosts = path.join(dir, "hosts");
  fs.writeFileSync(hosts, "127.0.0.1 localhost\n::1 localhost\n");
  const env = { PATH: process.env.PATH, PELMO_HELPER_SOCKET: socket, PELMO_HOSTS_FILE: hosts };
  const out = [];
  const helper = { socket, hosts, env, child: null, output: () => out.join("") };
  helper.start = async () => {
    const child = spawn(helperBinary, ["run"], { env, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.on("data", (d) => out.push(d.toString()));
    child.stderr.on("data", (d) => out.push(d.toString()));
    desktop.adopt(child);
    helper.child = child;
    await waitFor("the helper's socket", async () => {
      if (child.exitCode !== null) throw new Error(`the helper exited: ${out.join("")}`);
      return fs.existsSync(socket) && (await accepts(socket));
    });
  };
  helper.kill = async () => {
    const child = helper.child;
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGKILL");
    await exited;
  };
  await helper.start();
  return helper;
}

// Whether something accepts connections on the Unix socket (a killed helper leaves its socket
// file behind).
function accepts(socketPath) {
  return new Promise((resolve) => {
    const s = net.connect(socketPath);
    s.once("connect", () => {
      s.destroy();
      resolve(true);
    });
    s.once("error", () => resolve(false));
  });
}

// gnome-keyring's Secret Service on the desktop's session bus, unlocked with a throw-away password.
export function startKeyring(desktop, dirs) {
  const env = appEnv(desktop, dirs, { XDG_DATA_HOME: path.join(dirs.home, ".local", "share") });
  const unlock = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "pw", timeout: 10000 });
  if (unlock.status !== 0) throw new Error(`gnome-keyring-daemon --unlock: ${unlock.stderr}`);
  spawnSync("gnome-keyring-daemon", ["--start", "--components=secrets"], { env, timeout: 10000 });
  const wait = spawnSync("gdbus", ["wait", "--session", "--timeout", "10", "org.freedesktop.secrets"], { env, timeout: 15000 });
  if (wait.status !== 0) throw new Error(`no Secret Service on the session bus: ${wait.stderr}`);
}

// Openbox with its stock key bindings: it closes a window the way a user does (Alt+F4 sends
// WM_DELETE_WINDOW) and keeps the active-window properties up to date.
export async function startWindowManager(desktop) {
  const env = { PATH: process.env.PATH, DISPLAY: desktop.display, HOME: desktop.tmp };
  desktop.adopt(spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" }));
  await waitFor("openbox", () => spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env, encoding: "utf8" }).stdout.includes("window id"));
}

// A method call on the mocked logind (gdbus: dbus-send cannot send variants).
export function logind(desktop, object, method, ...args) {
  const r = spawnSync("gdbus", ["call", "--system", "-d", "org.freedesktop.login1", "-o", object, "-m", method, ...args], {
    env: { PATH: process.env.PATH, DBUS_SYSTEM_BUS_ADDRESS: desktop.systemBusAddress },
    encoding: "utf8",
    timeout: 10000,
  });
  if (r.status !== 0) throw new Error(`${method}: ${r.stderr}`);
  return r.stdout;
}

export const xdotool = (desktop, args) => spawnSync("xdotool", args, { env: { PATH: process.env.PATH, DISPLAY: desktop.display }, encoding: "utf8", timeout: 15000 });

// The app's settings file pointing it at the simulator.
export function settingsFor(sim) {
  return { apiUrl: sim.api };
}

// The first enabled button whose text (or aria-label) matches, clicked; with `within`, only
// buttons inside the first element matching that selector.
export async function clickButton(wd, label, within = "body") {
  const id = await waitFor(`a button "${label}" in ${within}`, async () => {
    const found = await wd.execute(
      `const want = arguments[0];
       const b = [...(document.querySelector(arguments[1])?.querySelectorAll("button") ?? [])].find(
         (e) => !e.disabled && (e.getAttribute("aria-label") === want || e.textContent.trim() === want));
       if (!b) return null;
       b.setAttribute("data-e2e-target", "1");
       return true;`,
      [label, within],
    );
    if (!found) return null;
    const el = await wd.find('[data-e2e-target="1"]');
    await wd.execute(`document.querySelector('[data-e2e-target="1"]')?.removeAttribute("data-e2e-target")`);
    return el;
  });
  await wd.click(id);
}

export const pageText = (wd) => wd.execute("return document.body.innerText");

// Signs in through the sign-in form, as a person would type it.
export async function signIn(wd, user = demoUser) {
  const fields = [
    ["#signin-workspace", user.workspace],
    ['input[autocomplete="username"]', user.email],
    ["#signin-password", user.password],
  ];
  for (const [css, text] of fields) {
    const el = await waitFor(`the field ${css}`, () => wd.find(css));
    await wd.execute(`const e = document.querySelector(arguments[0]); e.select?.();`, [css]);
    await wd.type(el, text);
  }
  await clickButton(wd, "Sign in");
}

// The whole X screen (the page's own screenshot is not dependable under Xvfb); best effort.
export function saveScreen(desktop, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  spawnSync("import", ["-window", "root", path.join(artifactsDir, `${name}.png`)], {
    env: { PATH: process.env.PATH, DISPLAY: desktop.display },
    timeout: 15000,
    stdio: "ignore",
  });
}

// Moves the pointer on the test's display: real input, which resets the X idle time.
export function xInput(desktop) {
  xdotool(desktop, ["mousemove", String(100 + Math.floor(Math.random() * 500)), "200"]);
}

// The web processes below the app: the page's renderer, found by walking /proc.
export function webProcesses(rootPid) {
  const parentOf = new Map();
  const comm = new Map();
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      comm.set(Number(pid), stat.slice(stat.indexOf("(") + 1, close));
      parentOf.set(Number(pid), Number(stat.slice(close + 2).split(" ")[1]));
    } catch {}
  }
  const below = (pid) => {
    for (let p = parentOf.get(pid); p; p = parentOf.get(p)) if (p === rootPid) return true;
    return false;
  };
  return [...comm].filter(([pid, name]) => name.startsWith("WebKitWebProces") && below(pid)).map(([pid]) => pid);
}

// Everything of a day up to the sign-in page: display, buses with logind, the simulator at its
// smallest policies (with `smallestIntervals` false, the company's seeded defaults), the helper,
// a keyring, and the app pointed at both.
// With `loginSession`, the mocked logind holds a session c1 that the app is told is its own;
// `beforeApp(dirs, desktop)` runs once the HOME exists and before the app starts; `env` joins the app's.
export async function startDay({ windowManager = false, loginSession = false, smallestIntervals = true, beforeApp = () => {}, env = {} } = {}) {
  const desktop = await startDesktop({ logind: true });
  try {
    if (windowManager) await startWindowManager(desktop);
    const session = loginSession ? { XDG_SESSION_ID: "c1" } : {};
    if (loginSession) logind(desktop, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession", "c1", "seat0", "0", "root", "true");
    const sim = await startSimulator(desktop);
    if (smallestIntervals) await smallestPolicies(sim);
    const helper = await startHelper(desktop);
    const dirs = makeHome(desktop);
    startKeyring(desktop, dirs);
    writeSettings(dirs.home, settingsFor(sim));
    await beforeApp(dirs, desktop);
    xInput(desktop);
    const app = await startApp(desktop, dirs, { env: { PELMO_HELPER_SOCKET: helper.socket, PELMO_HOSTS_FILE: helper.hosts, ...session, ...env } });
    const agentId = (await app.invoke("get_agent_id", {})).ok;
    return {
      desktop,
      sim,
      helper,
      dirs,
      app,
      agentId,
      async stop() {
        await app.stop();
        await desktop.stop();
      },
    };
  } catch (e) {
    await desktop.stop();
    throw e;
  }
}

export const nativeKeepAlives = async (day) => (await day.sim.received("keepAlives")).filter((k) => k.agentId === day.agentId && !k.variant);

// Signs in and presses the clock button; resolves once the service holds the clock-in and the
// native side's first keep-alive, with the time each was seen.
export async function signInAndClockIn(day) {
  await waitFor("the sign-in page", async () => (await pageText(day.app.wd)).includes("Sign in"), 30000);
  await signIn(day.app.wd);
  await waitFor("the home screen", async () => (await pageText(day.app.wd)).includes("Clock in"), 30000);
  xInput(day.desktop);
  const before = (await day.sim.received("clockIns")).length;
  await clickButton(day.app.wd, "Clock in");
  const clockIn = await waitFor("the clock-in at the service", async () => (await day.sim.received("clockIns"))[before], 15000, 100);
  const clockInSeenAt = Date.now();
  const keepAlive = await waitFor("a native keep-alive", async () => (await nativeKeepAlives(day))[0], 15000, 100);
  return { clockIn, clockInSeenAt, keepAlive, keepAliveSeenAt: Date.now() };
}

// From now on no input: once the company's idle clock-out threshold has reached the native side,
// the idle time starts from a fresh input. Resolves with a function giving the seconds since.
export async function walkAway(day) {
  const line = `Idle threshold set to ${smallest.idleClockOutSecs}s`;
  await waitFor("the threshold at the native side", () => readLog(day.dirs.home).includes(line), 15000);
  xInput(day.desktop);
  const idleFrom = Date.now();
  return () => (Date.now() - idleFrom) / 1000;
}

export async function clockedInAndWalkAway(day) {
  await signInAndClockIn(day);
  return walkAway(day);
}

// The user returns: sustained real input until the page clocks in again, which only an armed
// automatic clock-in does.
export async function backAtTheDesk(day) {
  const ins = (await day.sim.received("clockIns")).length;
  const moving = setInterval(() => xInput(day.desktop), 1000);
  try {
    return await waitFor("the automatic clock-in", async () => (await day.sim.received("clockIns"))[ins], 40000, 250);
  } finally {
    clearInterval(moving);
  }
}

// A small GTK window of another application, with a program name and a title of the test's
// choosing. GTK sets _NET_WM_PID and takes its window class from the program name, which must be
// set before GTK starts.
const toolWindow = `
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib
GLib.set_prgname(sys.argv[1])
from gi.repository import Gtk
w = Gtk.Window(title=sys.argv[2])
w.set_default_size(300, 200)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
`;

export async function openToolWindow(desktop, { name, title }) {
  const child = desktop.adopt(
    spawn("/usr/bin/python3", ["-c", toolWindow, name, title], {
      env: { PATH: process.env.PATH, DISPLAY: desktop.display, NO_AT_BRIDGE: "1" },
      stdio: "ignore",
    }),
  );
  const x = (args) => xdotool(desktop, args);
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const windowId = await waitFor(
    `the window "${title}"`,
    () =>
      x(["search", "--onlyvisible", "--name", `^${escaped}$`])
        .stdout.trim()
        .split("\n")[0],
    20000,
    200,
  );
  return {
    child,
    windowId,
    ended: () => child.exitCode !== null || child.signalCode !== null,
    activate: () => x(["windowactivate", "--sync", windowId]),
  };
}

// The app's own window to the front.
export async function activateApp(day) {
  const x = (args) => xdotool(day.desktop, args);
  const id = await waitFor("window main", () => x(["search", "--onlyvisible", "--class", "^Pelmo-desktop$"]).stdout.trim().split("\n")[0]);
  x(["windowactivate", "--sync", id]);
  return id;
}

// Alt+F4 through the window manager: a close request (WM_DELETE_WINDOW), not a destroy. On a busy
// machine the key can reach the window manager before the window has the focus, so it is pressed
// again every few seconds until `done` holds.
export async function closeWindowUntil(day, what, done) {
  const x = (args) => xdotool(day.desktop, args);
  const windowId = await activateApp(day);
  let lastPress = 0;
  await waitFor(
    what,
    async () => {
      if (await done()) return true;
      if (Date.now() - lastPress > 4000) {
        x(["windowactivate", "--sync", windowId]);
        x(["key", "alt+F4"]);
        lastPress = Date.now();
      }
      return false;
    },
    30000,
    250,
  );
}
