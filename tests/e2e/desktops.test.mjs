// Under each Wayland desktop, as an ordinary user with nothing set up beyond what the package
// installs: the app reports the window in front with its title and real pid, idle that rises
// without input (and falls with it where input can be injected), and a screenshot of the
// output's size. Under GNOME, with its extension turned off, the app says why it sees nothing
// and sends no invented window or empty screenshot.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { readLog, repoRoot, startApp, waitFor } from "./lib/harness.mjs";
import { jpegSize, nobody, openWindow, startGnome, startKWin, startSway } from "./lib/sessions.mjs";

const installed = (program) => fs.existsSync(`/usr/bin/${program}`);

const desktops = [
  { name: "sway", program: "sway", start: startSway, sources: /idle: (ext-idle-notify|kde-idle), window: sway, capture: wlr-screencopy/ },
  { name: "KWin", program: "kwin_wayland", start: startKWin, sources: /idle: ext-idle-notify, window: kwin, capture: (kwin|none)/ },
  { name: "GNOME Shell", program: "gnome-shell", start: startGnome, sources: /idle: mutter, window: gnome-shell, capture: gnome-shell/ },
];

// The session, the app in it as the same user, and a window of another program in front.
async function withApp(desktop, body) {
  const session = await desktop.start();
  let app = null;
  try {
    app = await startApp(session.desktop, session.dirs, { env: session.appEnv, user: nobody });
    await body(session, app);
  } catch (e) {
    e.message += `\n--- ${desktop.name} ---\n${session.out.join("").slice(-4000)}\n--- app ---\n${app?.output().slice(-4000) ?? ""}`;
    throw e;
  } finally {
    await app?.stop();
    await session.stop();
  }
}

const idle = async (app) => (await app.invoke("get_idle_time", {})).ok;

for (const desktop of desktops) {
  test(`under ${desktop.name} the app sees the window in front, idle and the screen`, { timeout: 240000 }, async (t) => {
    if (!installed(desktop.program)) return t.skip(`${desktop.program} is not installed`);
    await withApp(desktop, async (session, app) => {
      assert.match(readLog(session.dirs.home), desktop.sources);

      const notes = openWindow(session, "Notes");
      const front = await waitFor(
        "the other program's window in front",
        async () => {
          const w = await app.invoke("get_active_window_info", {});
          return w.ok?.title === "Notes" && w.ok;
        },
        20000,
        250,
      );
      assert.equal(front.process_id, notes.pid, JSON.stringify(front));
      assert.equal(front.process_path, fs.realpathSync("/usr/bin/python3"));

      const rose = await waitFor("idle rising without input", async () => ((await idle(app)) >= 3 ? idle(app) : false), 15000, 250);
      assert.ok(rose >= 3);
      if (session.key) {
        assert.ok(session.key(), "a key was injected");
        await waitFor("idle falling with a key", async () => (await idle(app)) <= 1, 5000, 100);
      }

      if (session.screenshots === false) {
        // A KWin that cannot run its screenshot effect: the app says so and sends no screenshot.
        assert.match(readLog(session.dirs.home), /capture: none/);
        assert.deepEqual(await app.invoke("has_screen_recording_permission", { prompt: false }), { ok: false });
        assert.ok((await app.invoke("capture_screenshot", {})).err, "no screenshot");
        const gaps = (await app.invoke("plugin:desktop|gaps", {})).ok;
        assert.equal(gaps.activeWindow, null);
        assert.ok(gaps.screenshots, "the reason there are no screenshots");
        return;
      }
      assert.deepEqual(await app.invoke("has_screen_recording_permission", { prompt: false }), { ok: true });
      const shot = await app.invoke("capture_screenshot", {});
      assert.ok(shot.ok, JSON.stringify(shot));
      assert.deepEqual(jpegSize(shot.ok), { width: 1280, height: 1024 });
      assert.deepEqual(await app.invoke("plugin:desktop|gaps", {}), { ok: { activeWindow: null, screenshots: null } });
    });
  });
}

test("under GNOME Shell with the extension turned off the app says why, and invents nothing", { timeout: 240000 }, async (t) => {
  if (!installed("gnome-shell")) return t.skip("gnome-shell is not installed");
  await withApp(desktops[2], async (session, app) => {
    openWindow(session, "Notes");
    await waitFor("the window in front", async () => (await app.invoke("get_active_window_info", {})).ok?.title === "Notes", 20000, 250);
    // The copy the running shell loaded is the one that is on.
    const uuids = fs
      .readdirSync(path.join(repoRoot, "packaging", "gnome-shell"), { withFileTypes: true })
      .filter((entry) => entry.isDirectory())
      .map((entry) => entry.name);
    const active = uuids.filter((uuid) => /'state': <(1\.0|1)>/.test(session.extension("GetExtensionInfo", uuid).stdout));
    assert.equal(active.length, 1, `loaded: ${active.join(", ")}`);
    assert.equal(session.extension("DisableExtension", active[0]).status, 0);

    const gaps = await waitFor(
      "the gap",
      async () => {
        const g = (await app.invoke("plugin:desktop|gaps", {})).ok;
        return g?.activeWindow && g;
      },
      10000,
      250,
    );
    assert.match(gaps.activeWindow, /turned off/);
    assert.ok(gaps.screenshots, "no screenshots either");
    assert.deepEqual(await app.invoke("get_active_window_info", {}), { err: "no active window" });
    assert.ok((await app.invoke("capture_screenshot", {})).err, "no screenshot");
    await app.invoke("plugin:desktop|gaps", {});
    const told = readLog(session.dirs.home).split("[platform] the window in front is not available: ").length - 1;
    assert.equal(told, 1, "the log names it once");

    assert.equal(session.extension("EnableExtension", active[0]).status, 0);
    await waitFor("the gap closed", async () => (await app.invoke("plugin:desktop|gaps", {})).ok?.activeWindow === null, 10000, 250);
  });
});
