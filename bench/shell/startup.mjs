// Start-up, from the launch of the program to the first frame drawn after the screen's content is
// in the page, for:
//  - the sign-in page (a new HOME, signed out);
//  - the restored home (signed in earlier with "remember me": tokens from the secret store and the
//    user from the service, as every morning);
//  - the anchor: a bare WebKitGTK window's page (bare_webkit --report-drawn).
// "Drawn" is one signal for all three: two animation frames after the content is in the page, the
// second running once the frame that drew it has gone out, the page notes the time (the app in its
// log, the bare window on its standard output). Launches go in turns, PELMO_BENCH_STARTUP_RUNS of
// each (default 7) after one unmeasured launch of each, which warms the disk cache; the figure is
// the median. PELMO_BENCH_JSON names a file that receives the figures for bench/run.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { killTree } from "./proc.mjs";
import { startDesktop, makeHome, startApp, appEnv, appBinary, writeSettings, readLog, waitFor } from "../../tests/e2e/lib/harness.mjs";
import { startSimulator, startKeyring, settingsFor, signIn, pageText } from "../../tests/e2e/lib/day.mjs";

const runs = Number(process.env.PELMO_BENCH_STARTUP_RUNS ?? 7);
const bareBinary = process.env.PELMO_BARE_WEBKIT_BIN ?? path.join(path.dirname(appBinary), "bare_webkit");

async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
  }
  killTree(child.pid);
}

const drawnLines = (home, screen) => [...readLog(home).matchAll(new RegExp(`first frame drawn: ${screen} at (\\d+)`, "g"))].map((m) => Number(m[1]));

// Milliseconds from the launch of the app to its first frame of `screen`.
async function launchApp(desktop, dirs, screen) {
  const before = drawnLines(dirs.home, screen).length;
  const launchedAt = Date.now();
  const child = spawn(appBinary, [], { env: appEnv(desktop, dirs), stdio: "ignore" });
  try {
    const at = await waitFor(`the first frame of the ${screen}`, () => drawnLines(dirs.home, screen)[before], 60000, 20).catch((e) => {
      throw new Error(`${e.message}\n--- its log ---\n${readLog(dirs.home).slice(-3000)}`);
    });
    return at - launchedAt;
  } finally {
    await stop(child);
  }
}

async function launchBare(desktop, dirs) {
  const launchedAt = Date.now();
  const child = spawn(bareBinary, ["--report-drawn"], { env: appEnv(desktop, dirs), stdio: ["ignore", "pipe", "ignore"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  try {
    const at = await waitFor("the bare window's first frame", () => Number(out.match(/first frame drawn at (\d+)/)?.[1]), 60000, 20);
    return at - launchedAt;
  } finally {
    await stop(child);
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const desktop = await startDesktop({ logind: true });
// The signed-out launches run on a desktop of their own: an app that finds no remembered session
// clears the stored tokens, and both would share one secret store on one session bus.
const signedOutDesktop = await startDesktop();
try {
  const sim = await startSimulator(desktop);
  const signedOut = makeHome(signedOutDesktop, "signed-out");
  writeSettings(signedOut.home, settingsFor(sim));
  const signedIn = makeHome(desktop, "signed-in");
  startKeyring(desktop, signedIn);
  writeSettings(signedIn.home, settingsFor(sim));
  const bareDirs = makeHome(desktop, "bare");

  // Signed in once through WebDriver, with "remember me", as the day before.
  const driven = await startApp(desktop, signedIn);
  await waitFor("the sign-in form", () => driven.wd.execute(`return !!document.querySelector('input[type="checkbox"]')`), 30000);
  await driven.wd.execute(`const box = document.querySelector('input[type="checkbox"]'); if (!box.checked) box.click();`);
  await signIn(driven.wd);
  await waitFor("the home screen", async () => (await pageText(driven.wd)).includes("Clock in"), 30000);
  await new Promise((r) => setTimeout(r, 3000)); // WebKit writes local storage to disk a moment later
  await driven.stop();

  const kinds = {
    signIn: () => launchApp(signedOutDesktop, signedOut, "sign-in"),
    home: () => launchApp(desktop, signedIn, "home"),
    bare: () => launchBare(desktop, bareDirs),
  };
  const ms = { signIn: [], home: [], bare: [] };
  for (let round = 0; round <= runs; round++) {
    for (const [kind, launch] of Object.entries(kinds)) {
      const took = await launch();
      if (round > 0) ms[kind].push(took);
    }
  }
  const figures = Object.fromEntries(Object.entries(ms).map(([kind, xs]) => [kind, { medianMs: median(xs), ms: xs }]));
  for (const [kind, f] of Object.entries(figures)) console.log(`${kind}: launch to the first frame drawn, median ${f.medianMs} ms of ${f.ms.join(", ")} ms`);
  if (process.env.PELMO_BENCH_JSON) fs.writeFileSync(process.env.PELMO_BENCH_JSON, JSON.stringify(figures));
} finally {
  await signedOutDesktop.stop();
  await desktop.stop();
}
