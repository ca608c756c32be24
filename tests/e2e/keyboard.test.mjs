// A working day with the keyboard alone, its keys sent through the X server as a real keyboard's
// are (so they count as activity): sign in, clock in, start and stop a task timer, answer the idle
// warning, clock out. The idle warning is also read as a screen reader finds it, over AT-SPI: the
// window's name, the alert's role, name and "I'm Here", and its countdown heard at steps.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./lib/harness.mjs";
import { startAccessibilityBus } from "./lib/atspi.mjs";
import { startDay, demoUser, pageText, activateApp, xdotool, saveScreen } from "./lib/day.mjs";

const task = { id: 101, title: "Prepare weekly status report" };
let day, wd, a11y;
before(async () => {
  day = await startDay({
    windowManager: true,
    beforeApp: (dirs, desktop) => {
      a11y = startAccessibilityBus(desktop);
    },
    // GTK's bridge to the accessibility bus, which the other tests leave off
    env: { NO_AT_BRIDGE: undefined },
  });
  wd = day.app.wd;
});
after(async () => {
  await day?.stop();
});

const press = (...keys) => xdotool(day.desktop, ["key", "--delay", "30", ...keys]);
const type = (text) => xdotool(day.desktop, ["type", "--delay", "20", text]);
const shows = (text, ms = 20000) => waitFor(`"${text}" on screen`, async () => (await pageText(wd)).includes(text), ms, 200);
const received = async (kind) => (await day.sim.received(kind)).filter((r) => r.agentId === day.agentId);

// What has the focus, in words: its accessible name (the page is read, never touched).
const focused = () =>
  wd.execute(`const el = document.activeElement;
    return el && el !== document.body ? { name: el.getAttribute("aria-label") || el.textContent.trim(), in: el.closest("[aria-label]")?.getAttribute("aria-label") ?? null } : null;`);

// Tab, one key at a time, until the control named `name` (inside the element labelled `within`)
// has the focus.
async function tabTo(name, within) {
  for (let i = 0; i < 60; i++) {
    const at = await focused();
    if (at?.name === name && (!within || at.in === within)) return;
    press("Tab");
    await new Promise((r) => setTimeout(r, 60));
  }
  assert.fail(`Tab never reached "${name}"${within ? ` in "${within}"` : ""}`);
}

test("a working day with the keyboard alone, the idle warning answered with Tab and Enter", { timeout: 400000 }, async () => {
  await shows("Sign in", 30000);
  await activateApp(day);
  // The workspace field has the focus when the page opens.
  await waitFor("the workspace field focused", async () => (await focused())?.name === "" && wd.execute(`return document.activeElement.id === "signin-workspace"`));
  type(demoUser.workspace);
  press("Tab");
  type(demoUser.email);
  press("Tab");
  type(demoUser.password);
  press("Return");
  await shows("Clock in to start your day", 30000);
  // The page's structure as a screen reader finds it: its main heading, landmarks, named controls.
  const home = a11y.tree();
  const has = (role, name) => home.some((n) => n.role === role && (typeof name === "string" ? n.name === name : name.test(n.name)));
  assert.ok(has("heading", /^Good (morning|afternoon|evening), Alex$/), "no main heading on the home screen");
  assert.ok(has("landmark", /.*/), "no landmark on the home screen");
  assert.ok(has("push button", "Clock in") && has("push button", "Sign out"), "the home screen's buttons by name");

  await tabTo("Clock in");
  press("Return");
  await waitFor("the clock-in at the service", async () => (await received("clockIns")).length === 1, 15000, 200);
  await shows(task.title);

  await tabTo("Start", task.title);
  press("Return");
  await waitFor("the task's timer started", async () => (await day.sim.received("timerCalls")).some((c) => c.action === "start" && c.taskId === task.id), 15000, 200);
  // A running timer shrinks the window to the mini timer, which the keyboard reaches too.
  await waitFor("the mini timer", () => wd.execute(`return !!document.querySelector(".mini-timer")`), 20000, 200);
  await tabTo("Stop");
  press("Return");
  await waitFor("the task's timer stopped", async () => (await day.sim.received("timerCalls")).some((c) => c.action === "stop" && c.taskId === task.id), 15000, 200);
  await shows("Clock out", 20000);

  // No key now: the warning opens once the desk has been idle for the threshold, and no sooner
  // than two minutes after the clock-in.
  await shows("Are you still there?", 240000);
  saveScreen(day.desktop, "keyboard-idle-warning");

  const count = a11y.watch(70);
  const tree = a11y.tree();
  const frame = tree.find((n) => n.role === "frame");
  assert.equal(frame?.name, "Pelmo HR v1.0.20", "the window's accessible name");
  const at = tree.findIndex((n) => n.name === "Are you still there?" && n.role !== "heading");
  assert.ok(at >= 0, 'no accessible dialog named "Are you still there?"');
  assert.equal(tree[at].role, "alert", "the warning's role");
  const inside = tree.slice(at + 1, tree.findIndex((n, i) => i > at && n.depth <= tree[at].depth) >>> 0);
  assert.ok(
    inside.some((n) => n.role === "push button" && n.name === "I'm Here"),
    'no "I\'m Here" button in the warning',
  );
  // The alert and its count are the page's only live regions: the running clocks are not announced.
  const live = tree.filter((n) => n.live);
  assert.deepEqual(
    live.map((n) => [n.role, n.live, n.name || n.text.replace(/^\d+/, "N")]),
    [
      ["alert", "assertive", "Are you still there?"],
      ["paragraph", "assertive", "N seconds"],
    ],
    JSON.stringify(live),
  );

  assert.equal(await waitFor("the count watched", count.regions, 20000, 100), 1, "live regions in the alert");

  // Answer just after a tick of the countdown, near its end, so that the keys reach the warning
  // before the next tick sees them as activity.
  const digits = () => wd.execute(`return Number(document.querySelector(".countdown-digits")?.textContent ?? NaN)`);
  await waitFor("the count under 10", async () => (await digits()) < 10, 70000, 100);
  const tabs = await wd.execute(`
    const dialog = document.querySelector('[role="alertdialog"]');
    window.__enterOn = null;
    document.addEventListener("keydown", (e) => { if (e.key === "Enter") window.__enterOn ??= document.activeElement.textContent.trim(); }, true);
    return [...dialog.querySelectorAll("button")].findIndex((b) => b.textContent.trim() === "I'm Here") + 1;`);
  const before = await digits();
  await waitFor("a tick", async () => (await digits()) !== before, 3000, 20);
  press(...Array(tabs).fill("Tab"), "Return");
  await waitFor("the warning answered", async () => !(await pageText(wd)).includes("Are you still there?"), 5000, 100);
  assert.equal(await wd.execute("return window.__enterOn"), "I'm Here", "Enter went elsewhere");
  count.stop();
  assert.deepEqual(count.heard(), ["60 seconds", "30 seconds", "10 seconds"], "the count as a screen reader hears it");
  assert.equal((await received("clockOuts")).length, 0, "the answered warning clocked out");

  await tabTo("Clock out");
  press("Return");
  const out = await waitFor("the clock-out at the service", async () => (await received("clockOuts"))[0], 15000, 200);
  assert.equal(out.body?.idleSeconds, undefined, JSON.stringify(out.body));
  await shows("Clock in to start your day", 20000);
});
