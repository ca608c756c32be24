// Starts what an end-to-end test needs: Xvfb, a private session bus, the real pelmo-desktop with
// a temporary HOME, and WebKitWebDriver attached to it. Everything it starts it also stops.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { WebDriver } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../../..");
export const appBinary = process.env.PELMO_DESKTOP_BIN ?? path.join(repoRoot, "build", "bin", "pelmo-desktop");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whatever a test started goes with it, even when the runner is stopped or a test throws.
const started = new Set();
function track(child) {
  started.add(child);
  child.once("exit", () => started.delete(child));
  return child;
}
process.once("exit", () => {
  for (const c of started) {
    try {
      c.kill("SIGKILL");
    } catch {}
  }
});
for (const sig of ["SIGINT", "SIGTERM"]) process.once(sig, () => process.exit(1));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export async function waitFor(what, check, timeoutMs = 20000, everyMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

// Reads one line a child writes to the given descriptor.
function firstLine(stream, what) {
  return new Promise((resolve, reject) => {
    let buf = "";
    const timer = setTimeout(() => reject(new Error(`no ${what} within 10 s`)), 10000);
    stream.on("data", (d) => {
      buf += d.toString();
      const nl = buf.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(buf.slice(0, nl).trim());
      }
    });
  });
}

function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const t = setTimeout(() => {
      try {
        child.kill("SIGKILL");
      } catch {}
    }, 3000);
    child.once("exit", () => {
      clearTimeout(t);
      resolve();
    });
    try {
      child.kill("SIGTERM");
    } catch {
      resolve();
    }
  });
}

export { track };

// A bus of its own with no service directories: nothing is auto-started on it.
function busConfig(type, dir) {
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>${type}</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

// With `user` ({uid, gid}) the bus runs as that user, whose programs alone may connect.
export async function startBus(type, tmp, children, user = {}) {
  const dir = fs.mkdtempSync(path.join(tmp, `${type}-bus-`));
  const file = path.join(dir, "bus.conf");
  fs.writeFileSync(file, busConfig(type, dir));
  if (user.uid !== undefined) fs.chownSync(dir, user.uid, user.gid);
  const bus = track(
    spawn("dbus-daemon", ["--config-file", file, "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "ignore"],
      ...user,
    }),
  );
  children.push(bus);
  return firstLine(bus.stdout, `${type} bus address`);
}

// A display, a session bus and a scratch directory for one test file; with `systemBus`, also a
// private system bus, and with `logind` python3-dbusmock's logind on it.
export async function startDesktop({ systemBus = false, logind = false } = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "pelmo-e2e-"));
  const children = [];
  const xvfb = track(
    spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-noreset", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    }),
  );
  children.push(xvfb);
  const display = ":" + (await firstLine(xvfb.stdio[3], "display number"));
  const busAddress = await startBus("session", tmp, children);
  const systemBusAddress = systemBus || logind ? await startBus("system", tmp, children) : undefined;
  if (logind) {
    const mock = track(
      spawn("/usr/bin/python3", ["-m", "dbusmock", "--system", "--template", "logind"], {
        env: { PATH: process.env.PATH, DBUS_SYSTEM_BUS_ADDRESS: systemBusAddress, TMPDIR: tmp },
        stdio: "ignore",
      }),
    );
    children.push(mock);
    const wait = spawnSync("gdbus", ["wait", "--system", "--timeout", "15", "org.freedesktop.login1"], {
      env: { PATH: process.env.PATH, DBUS_SYSTEM_BUS_ADDRESS: systemBusAddress },
      timeout: 20000,
    });
    if (wait.status !== 0) throw new Error("the mocked logind did not come up on the private system bus");
  }

  return {
    tmp,
    display,
    busAddress,
    systemBusAddress,
    // Children the caller started that must stop with the desktop (before its buses and display).
    adopt(child) {
      children.push(track(child));
      return child;
    },
    async stop() {
      for (const c of children.reverse()) await stopChild(c);
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

// A fresh HOME with the XDG directories the app uses below it.
export function makeHome(desktop, name = "home") {
  const home = fs.mkdtempSync(path.join(desktop.tmp, name + "-"));
  const runtime = path.join(home, "run");
  fs.mkdirSync(runtime, { mode: 0o700 });
  return { home, runtime };
}

export function logFile(home) {
  return path.join(home, ".local", "state", "com.pelmo.hr.desktop", "pelmo-desktop.log");
}

export function readLog(home) {
  try {
    return fs.readFileSync(logFile(home), "utf8");
  } catch {
    return "";
  }
}

export function writeSettings(home, settings) {
  const dir = path.join(home, ".config", "com.pelmo.hr.desktop");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "settings.json"), JSON.stringify(settings));
}

// The environment of the app: only what the test decides, nothing of the caller's desktop.
export function appEnv(desktop, { home, runtime }, extra = {}) {
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    DISPLAY: desktop.display,
    DBUS_SESSION_BUS_ADDRESS: desktop.busAddress,
    DBUS_SYSTEM_BUS_ADDRESS: desktop.systemBusAddress,
    // Mesa complains about an empty cache directory; WebKit's sandbox wants a runtime directory.
    XDG_RUNTIME_DIR: runtime,
    // Software rendering: Xvfb has no GPU, and the DMA-BUF renderer draws nothing there.
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    LIBGL_ALWAYS_SOFTWARE: "1",
    NO_AT_BRIDGE: "1",
    ...extra,
  };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  return env;
}

// Runs the binary once more (a second launch) and returns its exit status.
export function launchAgain(desktop, dirs, args = []) {
  const r = spawnSync(appBinary, args, { env: appEnv(desktop, dirs), timeout: 15000, stdio: "ignore" });
  return r.status;
}

export function countProcesses(home) {
  // Processes of the binary whose HOME is this test's: other tests run their own copies.
  let n = 0;
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const exe = fs.readlinkSync(`/proc/${pid}/exe`);
      if (exe !== fs.realpathSync(appBinary)) continue;
      const env = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      if (env.includes(`HOME=${home}`)) n++;
    } catch {}
  }
  return n;
}

// Starts the app for automation and attaches a WebDriver session to its window "main".
// With `user` ({uid, gid}) the app runs as that ordinary user (its HOME must be theirs).
export async function startApp(desktop, dirs, { env = {}, args = [], user = {} } = {}) {
  const inspectorPort = await freePort();
  const driverPort = await freePort();
  const out = [];
  const app = track(
    spawn(appBinary, ["--automation", ...args], {
      env: appEnv(desktop, dirs, { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`, ...env }),
      stdio: ["ignore", "pipe", "pipe"],
      ...user,
    }),
  );
  app.stdout.on("data", (d) => out.push(d.toString()));
  app.stderr.on("data", (d) => out.push(d.toString()));
  const driver = track(
    spawn("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
      env: appEnv(desktop, dirs),
      stdio: ["ignore", "ignore", "pipe"],
    }),
  );
  driver.stderr.on("data", (d) => out.push(d.toString()));
  const stop = async () => {
    await wd.close().catch(() => {});
    await stopChild(driver);
    await stopChild(app);
  };
  const wd = new WebDriver(`http://127.0.0.1:${driverPort}`);
  try {
    await waitFor("the inspector server", () => canConnect(inspectorPort), 20000, 100);
    await waitFor("WebKitWebDriver", () => wd.ready(), 10000, 100);
    await wd.open();
    await waitFor("the page and its bridge", () => wd.execute("return document.readyState === 'complete' && !!window.__PELMO__"));
  } catch (e) {
    await stop();
    throw new Error(`${e.message}\n--- app output ---\n${out.join("")}`);
  }
  return {
    app,
    wd,
    output: () => out.join(""),
    stop,
    // Resolves with {ok: value} or {err: text}: the page's own view of the call.
    invoke: (name, args) =>
      wd.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__PELMO__.invoke(arguments[0], arguments[1]).then(
           (v) => done({ ok: v === undefined ? "undefined" : v }),
           (e) => done({ err: typeof e === "string" ? e : "not a string: " + String(e) }));`,
        [name, args],
      ),
  };
}

function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    s.once("connect", () => {
      s.destroy();
      resolve(true);
    });
    s.once("error", () => resolve(false));
  });
}
