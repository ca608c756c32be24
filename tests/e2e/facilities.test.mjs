// The opener and the secret store as the page reaches them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDesktop, makeHome, startApp, waitFor, appEnv, readLog } from "./lib/harness.mjs";

let desktop, dirs, app, opened;
before(async () => {
  desktop = await startDesktop();
  dirs = makeHome(desktop);
  // A stand-in for xdg-open that records the arguments it was given, one file per start.
  const bin = path.join(dirs.home, "bin");
  opened = path.join(dirs.home, "opened");
  fs.mkdirSync(bin);
  fs.mkdirSync(opened);
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/usr/bin/env node\nrequire("fs").writeFileSync(${JSON.stringify(opened)} + "/" + process.pid, JSON.stringify(process.argv.slice(2)));\n`, { mode: 0o755 });
  app = await startApp(desktop, dirs, { env: { PATH: `${bin}:${process.env.PATH}` } });
});
after(async () => {
  await app?.stop();
  await desktop?.stop();
});

const openedArgs = () => fs.readdirSync(opened).map((f) => JSON.parse(fs.readFileSync(path.join(opened, f), "utf8")));

test("open_external_url hands the URL over as the only argument, through no shell", async () => {
  const urls = ["https://pelmo.example/download?a=1&b=2", "https://pelmo.example/$(touch pwned);`id`|cat"];
  for (const url of urls) assert.deepEqual(await app.invoke("open_external_url", { url }), { ok: null });
  assert.deepEqual(await app.invoke("plugin:opener|open_url", { url: "mailto:hr@pelmo.example" }), { ok: null });
  const seen = await waitFor("three starts", () => {
    const all = openedArgs();
    return all.length === 3 && all;
  });
  assert.deepEqual(
    seen.map((a) => a.length),
    [1, 1, 1],
  );
  assert.deepEqual(seen.map((a) => a[0]).sort(), [...urls, "mailto:hr@pelmo.example"].sort());
  assert.ok(!fs.existsSync(path.join(dirs.home, "pwned")) && !fs.existsSync("pwned"));
});

test("a file: address, or anything but a web or mail address, is refused by both commands and logged by its scheme alone", async () => {
  const before = openedArgs().length;
  for (const name of ["open_external_url", "plugin:opener|open_url"]) {
    for (const [url, what] of [
      ["file:///etc/passwd", "a file: address"],
      ["javascript:alert(1)", "a javascript: address"],
      ["", "an address without a scheme"],
    ]) {
      assert.deepEqual(
        await app.invoke(name, { url }),
        {
          err: `refused to open ${what} (only web and mail addresses are opened)`,
        },
        `${name} ${url}`,
      );
    }
  }
  const log = await waitFor("the refusals in the log", () => {
    const text = readLog(dirs.home);
    return (text.match(/\[opener\] refused to open a file: address/g) ?? []).length === 2 && text;
  });
  assert.ok(!log.includes("/etc/passwd"), "the log names the scheme, not the address");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(openedArgs().length, before, "xdg-open was never started");
});

test("secrets answer unavailable without a Secret Service, and round-trip with one", async () => {
  for (const [name, args] of [
    ["plugin:secrets|get", { name: "access_token" }],
    ["plugin:secrets|set", { name: "access_token", value: "v" }],
    ["plugin:secrets|delete", { name: "access_token" }],
  ]) {
    assert.deepEqual(await app.invoke(name, args), { err: "unavailable" }, name);
  }
  assert.match((await app.invoke("plugin:secrets|set", { name: "x" })).err, /value.*plugin:secrets\|set/);

  // gnome-keyring on the test's own bus, unlocked with a throw-away password.
  const env = appEnv(desktop, dirs, { XDG_DATA_HOME: path.join(dirs.home, "keyring-data") });
  const unlock = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "pw", timeout: 10000 });
  assert.equal(unlock.status, 0, String(unlock.stderr));
  spawnSync("gnome-keyring-daemon", ["--start", "--components=secrets"], { env, timeout: 10000 });
  const wait = spawnSync("gdbus", ["wait", "--session", "--timeout", "10", "org.freedesktop.secrets"], { env, timeout: 15000 });
  assert.equal(wait.status, 0, String(wait.stderr));

  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "access_token" }), { ok: null });
  assert.deepEqual(await app.invoke("plugin:secrets|set", { name: "access_token", value: "tok-1 ✓" }), { ok: null });
  assert.deepEqual(await app.invoke("plugin:secrets|set", { name: "refresh_token", value: "tok-2" }), { ok: null });
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "access_token" }), { ok: "tok-1 ✓" });
  assert.deepEqual(await app.invoke("plugin:secrets|set", { name: "access_token", value: "tok-3" }), { ok: null });
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "access_token" }), { ok: "tok-3" });
  assert.deepEqual(await app.invoke("plugin:secrets|delete", { name: "access_token" }), { ok: null });
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "access_token" }), { ok: null });
  assert.deepEqual(await app.invoke("plugin:secrets|get", { name: "refresh_token" }), { ok: "tok-2" });
});
