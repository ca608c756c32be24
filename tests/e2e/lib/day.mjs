// What a working day needs beside the display and the app: the HR service simulator, the real
// helper on a temporary socket and hosts file, a Secret Service, and the page's own controls.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { freePort, waitFor, repoRoot, appEnv, startDesktop, makeHome, startApp, writeSettings, readLog } from "./harness.mjs";

export const helperBinary =
  process.env.PELMO_HELPER_BIN ?? path.join(repoRoot, "build", "bin", "pelmo-helper");

// Screens saved along the way, for a person to look at after a run.
export const artifactsDir = process.env.PELMO_E2E_ARTIFACTS ?? path.join(repoRoot, "build", "e2e-artifacts");

export const demoUser = { workspace: "demo", email: "alex@demo.test", password: "Pelmo#2026" };

// The simulator on a free loopback port (files run side by side; the demo may hold 3005).
export async function startSimulator(desktop) {
  const port = await freePort();
  const out = [];
  const child = spawn(process.execPath, ["--import", "tsx", "src/main.ts"], {
    cwd: path.join(repoRoot, "devserver"),
    env: { PATH: process.env.PATH, PORT: String(port), HOST: "127.0.0.1", SIM_QUIET: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdout.on("data", (d) => out.push(d.toString()));
  child.stderr.on("data", (d) => out.push(d.toString()));
  desktop.adopt(child);
  const origin = `http://127.0.0.1:${port}`;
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
  await waitFor(
    "the simulator",
    async () => {
      if (child.exitCode !== null) throw new Error(`the simulator exited: ${out.join("")}`);
      return (await fetch(`${origin}/api/v1/health`, { signal: AbortSignal.timeout(2000) })).ok;
    },
    60000,
    200,
  );
  // The seed leaves last week empty, so on some days the interface opens its dialog about the
  // previous day over the whole window; a test that wants it sets the alert itself.
  await call("POST", "/__sim/alert", { show: false });
  return {
    api: `${origin}/api/v1`,
    call,
    received: (kind) => call("GET", `/__sim/received/${kind}`),
    output: () => out.join(""),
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

// `pelmo-helper run` on a socket and hosts file of the test's own.
export async function startHelper(desktop) {
  const dir = fs.mkdtempSync(path.join(desktop.tmp, "helper-"));
  const socket = path.join(dir, "helper.sock");
  const hosts = path.join(dir, "hosts");
  fs.writeFileSync(hosts, "127.0.0.1 localhost\n::1 localhost\n");
  const env = { PATH: process.env.PATH, PELMO_HELPER_SOCKET: socket, PELMO_HOSTS_FILE: hosts };
  const out = [];
  const child = spawn(helperBinary, ["run"], { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.on("data", (d) => out.push(d.toString()));
  child.stderr.on("data", (d) => out.push(d.toString()));
  desktop.adopt(child);
  await waitFor("the helper's socket", () => {
    if (child.exitCode !== null) throw new Error(`the helper exited: ${out.join("")}`);
    return fs.existsSync(socket);
  });
  return { socket, hosts, env, child, output: () => out.join("") };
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
  await waitFor("openbox", () =>
    spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env, encoding: "utf8" }).stdout.includes("window id"),
  );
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

export const xdotool = (desktop, args) =>
  spawnSync("xdotool", args, { env: { PATH: process.env.PATH, DISPLAY: desktop.display }, encoding: "utf8", timeout: 15000 });

// The app's settings file pointing it at the simulator.
export function settingsFor(sim) {
  return { apiUrl: sim.api };
}

// The first element matching the selector whose text (or aria-label) matches, clicked.
export async function clickButton(wd, label) {
  const id = await waitFor(`a button "${label}"`, async () => {
    const found = await wd.execute(
      `const want = arguments[0];
       const b = [...document.querySelectorAll("button")].find(
         (e) => !e.disabled && (e.getAttribute("aria-label") === want || e.textContent.trim() === want));
       if (!b) return null;
       b.setAttribute("data-e2e-target", "1");
       return true;`,
      [label],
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
// smallest policies, the helper, a keyring, and the app pointed at both.
// With `loginSession`, the mocked logind holds a session c1 that the app is told is its own.
export async function startDay({ windowManager = false, loginSession = false } = {}) {
  const desktop = await startDesktop({ logind: true });
  try {
    if (windowManager) await startWindowManager(desktop);
    const session = loginSession ? { XDG_SESSION_ID: "c1" } : {};
    if (loginSession) logind(desktop, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession", "c1", "seat0", "0", "root", "true");
    const sim = await startSimulator(desktop);
    await smallestPolicies(sim);
    const helper = await startHelper(desktop);
    const dirs = makeHome(desktop);
    startKeyring(desktop, dirs);
    writeSettings(dirs.home, settingsFor(sim));
    xInput(desktop);
    const app = await startApp(desktop, dirs, { env: { PELMO_HELPER_SOCKET: helper.socket, PELMO_HOSTS_FILE: helper.hosts, ...session } });
    const agentId = (await app.invoke("get_agent_id", {})).ok;
    return {
      desktop, sim, helper, dirs, app, agentId,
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

export const nativeKeepAlives = async (day) =>
  (await day.sim.received("keepAlives")).filter((k) => k.agentId === day.agentId && !k.variant);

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

// Clocked in, with the company's idle clock-out threshold pushed to the native side; the idle
// time then starts from a fresh input. Resolves with the seconds of idle since then.
export async function clockedInAndWalkAway(day) {
  await signInAndClockIn(day);
  const line = `Idle threshold set to ${smallest.idleClockOutSecs}s`;
  await waitFor("the threshold at the native side", () => readLog(day.dirs.home).includes(line), 15000);
  xInput(day.desktop);
  const idleFrom = Date.now();
  return () => (Date.now() - idleFrom) / 1000;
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
