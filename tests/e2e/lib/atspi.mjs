// The session's accessibility bus (at-spi2-core's bus launcher on the test's session bus), and
// the app's accessibility tree read over it as a screen reader reads it (atspi_read.py).
import { spawn, spawnSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const reader = path.join(path.dirname(fileURLToPath(import.meta.url)), "atspi_read.py");
const APP = "pelmo-desktop";

export function startAccessibilityBus(desktop) {
  const env = { PATH: process.env.PATH, DISPLAY: desktop.display, DBUS_SESSION_BUS_ADDRESS: desktop.busAddress };
  desktop.adopt(spawn("/usr/libexec/at-spi-bus-launcher", ["--launch-immediately"], { env, stdio: "ignore" }));
  const wait = spawnSync("gdbus", ["wait", "--session", "--timeout", "10", "org.a11y.Bus"], { env, timeout: 15000 });
  if (wait.status !== 0) throw new Error("no accessibility bus on the session bus");
  return {
    // [{depth, role, name, live, text}] in document order
    tree() {
      const r = spawnSync("/usr/bin/python3", [reader, "tree", APP], { env, encoding: "utf8", timeout: 60000 });
      if (r.status !== 0) throw new Error(`reading the accessibility tree: ${r.stderr}`);
      return JSON.parse(r.stdout).tree;
    },
    // The texts of the live regions inside the alert on screen as they change, for `seconds` at most.
    watch(seconds) {
      const child = desktop.adopt(spawn("/usr/bin/python3", [reader, "watch", APP, String(seconds)], { env, stdio: ["ignore", "pipe", "pipe"] }));
      const lines = [];
      let buf = "";
      child.stdout.on("data", (d) => {
        buf += d.toString();
        for (let nl; (nl = buf.indexOf("\n")) >= 0; buf = buf.slice(nl + 1)) lines.push(JSON.parse(buf.slice(0, nl)));
      });
      return {
        regions: () => lines.find((l) => "watching" in l)?.watching,
        heard: () => lines.filter((l) => "text" in l).map((l) => l.text),
        stop: () => child.kill(),
      };
    },
  };
}
