// The single-instance guard holds while the running instance is busy (stopped, or its main loop
// blocked past the hand-over's time limit), also in a session without XDG_RUNTIME_DIR.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDesktop, makeHome, startApp, appEnv, appBinary, readLog, countProcesses, waitFor } from "./lib/harness.mjs";

let desktop;
before(async () => {
  desktop = await startDesktop();
});
after(async () => {
  await desktop?.stop();
});

const line = "[single-instance] duplicate launch blocked — focusing the running window";

// [the session's runtime directory, where the guard's socket is]
const cases = [
  ["XDG_RUNTIME_DIR", (dirs) => ({ env: {}, socket: path.join(dirs.runtime, "com.pelmo.hr.desktop.sock") })],
  [
    "no XDG_RUNTIME_DIR",
    (dirs) => {
      const tmp = path.join(dirs.home, "tmp");
      fs.mkdirSync(tmp);
      return {
        env: { XDG_RUNTIME_DIR: undefined, TMPDIR: tmp },
        socket: path.join(tmp, `com.pelmo.hr.desktop-${process.getuid()}`, "com.pelmo.hr.desktop.sock"),
      };
    },
  ],
];

for (const [name, session] of cases) {
  test(`a launch while the running instance is stopped for 3 s starts no second one (${name})`, async (t) => {
    const dirs = makeHome(desktop);
    const { env, socket } = session(dirs);
    const app = await startApp(desktop, dirs, { env });
    t.after(async () => {
      app.app.kill("SIGCONT");
      await app.stop();
    });
    assert.ok(fs.statSync(socket).isSocket(), socket);
    assert.equal(fs.statSync(path.dirname(socket)).mode & 0o777, 0o700);

    app.app.kill("SIGSTOP");
    const resume = setTimeout(() => app.app.kill("SIGCONT"), 3000);
    const second = spawn(appBinary, [], { env: appEnv(desktop, dirs, env), stdio: "ignore" });
    t.after(() => second.kill("SIGKILL"));
    // A launch that took the guard over runs on as a second instance.
    const status = await new Promise((resolve) => {
      const started = setTimeout(() => resolve("still running after 10 s"), 10000);
      second.once("exit", (code) => resolve(code, clearTimeout(started)));
    });
    const stillStopped = fs.readFileSync(`/proc/${app.app.pid}/stat`, "utf8").split(") ")[1][0] === "T";
    assert.equal(status, 0);
    assert.ok(stillStopped, "the second launch ended only after the first woke up");
    assert.equal(countProcesses(dirs.home), 1);

    // Once it runs again the running instance takes the queued launch.
    await new Promise((resolve) => setTimeout(resolve, 3100)).finally(() => clearTimeout(resume));
    await waitFor("the hand-over line", () => readLog(dirs.home).includes(line));
    assert.ok((await app.invoke("get_agent_id", {})).ok);
    assert.equal(countProcesses(dirs.home), 1);
  });
}
