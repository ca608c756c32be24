// A killed app loses nothing it had recorded: activity samples and usage segments collected while
// the service is down are in the webview's IndexedDB; after `kill -9` and a new start on the same
// HOME they reach the service once their own user signs in, each exactly once, and never under
// another user who signs in first. Nor does it record anything twice: a batch the service took
// whose answer never came is sent again after the next start with the same item keys, and the
// service stores it once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp, waitFor } from "./lib/harness.mjs";
import { checkDelivered } from "./lib/ledger.mjs";
import { startDay, signInAndClockIn, signIn, clickButton, pageText, openToolWindow, activateApp, xInput, demoUser, saveScreen } from "./lib/day.mjs";

const otherUser = { workspace: "demo", email: "mei@demo.test", password: "Pelmo#2026" };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let day, app;
before(async () => {
  day = await startDay({ windowManager: true });
  // Activity samples are the idle-integrity detectors' readings: the seed has them off.
  await day.sim.call("POST", "/__sim/config", { idleIntegrity: { enabled: true } });
});
after(async () => {
  await app?.stop();
  await day?.stop();
});

// What the page's outbox holds, read from IndexedDB by the page itself.
const outbox = (wd, kind) =>
  wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     const req = indexedDB.open("pelmo-outbox");
     req.onerror = () => done({ error: String(req.error) });
     req.onsuccess = () => {
       const db = req.result;
       if (!db.objectStoreNames.contains(arguments[0])) { db.close(); return done([]); }
       const get = db.transaction(arguments[0]).objectStore(arguments[0]).getAll();
       get.onsuccess = () => { db.close(); done(get.result); };
       get.onerror = () => { db.close(); done({ error: String(get.error) }); };
     };`,
    [kind],
  );

const employeeId = async (email) => {
  const state = await day.sim.call("GET", "/__sim/state");
  return state.tenants.flatMap((t) => t.employees).find((e) => e.email === email).id;
};

test("samples and a usage segment queued while the service is down survive kill -9 and reach it once, under their own user", { timeout: 300000 }, async () => {
  await signInAndClockIn(day);
  await day.sim.stop();
  const moving = setInterval(() => xInput(day.desktop), 5000);
  let samples, segments;
  try {
    // A tool in front between two usage polls, then the app again: the tool's segment is closed.
    const tool = await openToolWindow(day.desktop, { name: "pelmo-crash-notes", title: "Crash Notes" });
    tool.activate();
    await sleep(12000);
    await activateApp(day);
    // The sample at the clock-in and the one a minute later.
    ({ samples, segments } = await waitFor(
      "two samples and the tool's segment in the outbox",
      async () => {
        const s = await outbox(day.app.wd, "samples");
        const g = await outbox(day.app.wd, "segments");
        return s.length >= 2 && g.some((e) => e.item.windowTitle === "Crash Notes") && { samples: s, segments: g };
      },
      90000,
      1000,
    ));
  } finally {
    clearInterval(moving);
  }

  // The next start must show the sign-in page, so that another user can sign in first.
  for (const name of ["access_token", "refresh_token"]) await day.app.invoke("plugin:secrets|delete", { name });
  const exited = new Promise((resolve) => day.app.app.once("exit", resolve));
  day.app.app.kill("SIGKILL");
  await exited;
  await day.app.stop();

  await day.sim.start();
  app = await startApp(day.desktop, day.dirs, { env: { PELMO_HELPER_SOCKET: day.helper.socket, PELMO_HOSTS_FILE: day.helper.hosts } });
  await waitFor("the sign-in page", async () => (await pageText(app.wd)).includes("Sign in"), 30000);
  await signIn(app.wd, otherUser);
  await waitFor("the other user's home screen", async () => (await pageText(app.wd)).includes("Clock in"), 30000);
  // Time for anything the sign-in would wrongly send.
  await sleep(8000);
  assert.deepEqual(await day.sim.received("activitySamples"), [], "a sample went out under another user");
  assert.deepEqual(await day.sim.received("appUsage"), [], "a segment went out under another user");

  await clickButton(app.wd, "Sign out");
  await waitFor("the sign-in page", async () => (await pageText(app.wd)).includes("Sign in to start tracking"), 30000);
  await signIn(app.wd, demoUser);
  const alex = await employeeId(demoUser.email);
  await checkDelivered(day.sim, {
    samples: samples.map((e) => e.item),
    segments: segments.map((e) => e.item),
    employeeId: alex,
  });
  // Accepted items leave the outbox (new ones may come: the session may still be open).
  const sent = new Set([...samples, ...segments].map((e) => e.key));
  await waitFor("the sent items out of the outbox", async () => ![...(await outbox(app.wd, "samples")), ...(await outbox(app.wd, "segments"))].some((e) => sent.has(e.key)), 20000, 500);
  saveScreen(day.desktop, "outbox-after-restart");
});

test("a batch the service took but whose answer was lost goes again after kill -9 and is stored once", { timeout: 200000 }, async () => {
  // The demo user is signed in on the open session: the clock-out sends the samples not yet sent.
  const alex = await employeeId(demoUser.email);
  await waitFor("a sample in the outbox", async () => (await outbox(app.wd, "samples")).length > 0, 90000, 1000);
  const taken = (await day.sim.received("activitySamples")).length;
  // every answer lost, the client's own retries' too, until the app is gone
  await day.sim.call("POST", "/__sim/faults", { path: "/desktop-tracking/me/activity-samples", method: "POST", drop: true, afterHandling: true, times: 50, forSeconds: 120 });
  await clickButton(app.wd, "Clock out");
  await waitFor("the batch stored by the service", async () => (await day.sim.received("activitySamples")).length > taken, 30000, 250);
  const queued = await waitFor(
    "the batch still queued, its answer lost",
    async () => {
      const left = await outbox(app.wd, "samples");
      return left.length > 0 && left;
    },
    10000,
    250,
  );
  assert.ok(
    queued.every((e) => typeof e.item.idempotencyKey === "string"),
    "an item without its key",
  );

  const exited = new Promise((resolve) => app.app.once("exit", resolve));
  app.app.kill("SIGKILL");
  await exited;
  await app.stop();
  await day.sim.call("DELETE", "/__sim/faults");
  app = await startApp(day.desktop, day.dirs, { env: { PELMO_HELPER_SOCKET: day.helper.socket, PELMO_HOSTS_FILE: day.helper.hosts } });
  const start = await waitFor(
    "the app back",
    async () => {
      const text = await pageText(app.wd);
      return (text.includes("Sign in to start tracking") && "sign-in") || (text.includes("Clock in") && "home");
    },
    30000,
    250,
  );
  if (start === "sign-in") await signIn(app.wd, demoUser);
  // Out of the outbox only once the service answered the batch sent again; then it holds each once.
  await waitFor(
    "the batch sent again and taken",
    async () => {
      const keys = new Set((await outbox(app.wd, "samples")).map((e) => e.key));
      return !queued.some((e) => keys.has(e.key));
    },
    30000,
    500,
  );
  await checkDelivered(day.sim, { samples: queued.map((e) => e.item), employeeId: alex });
});
