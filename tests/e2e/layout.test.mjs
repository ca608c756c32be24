// Every screen of the real window checked at its real size (420 × 700, and the 340 × 64 mini
// timer), in the desktop's light and dark style: nothing wider than the window, no text cut
// without an ellipsis, no icon that rendered empty or hangs on a font glyph the desktop may lack,
// every button reachable by Tab with a visible focus ring of 3:1, the progress ring and the badge
// at 3:1, and no violation in an accessibility audit (axe-core). With the desktop's text at 1.5×
// every screen still fits. A picture of each screen in each style goes to the artifacts folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./lib/harness.mjs";
import { axeViolations } from "./lib/audit.mjs";
import { startPortal, startXSettings, writeGtkSettings } from "./lib/desktop-style.mjs";
import { startDay, signIn, clickButton, pageText, saveScreen, demoUser, closeWindowUntil, openToolWindow, xInput } from "./lib/day.mjs";

const TAB = "\uE004";
const ESCAPE = "\uE00C";
const FULL = { width: 420, height: 700 };
const DPI = 96 * 1024; // GTK's font resolution at normal size

let day, wd, portal, xsettings, moving;
// WebDriver's keys are not the X server's: without real input now and then the idle warning would
// open over the screens before its turn.
const keepActive = () => (moving = setInterval(() => xInput(day.desktop), 10000));
before(async () => {
  day = await startDay({
    windowManager: true,
    // At start the style is GTK's own: dark in its settings file and text at 1.25× from the X
    // settings; the portal has neither until the first test gives them.
    beforeApp: (dirs, desktop) => {
      writeGtkSettings(dirs.home, { "gtk-application-prefer-dark-theme": 1 });
      xsettings = startXSettings(desktop, 1.25 * DPI);
      portal = startPortal(desktop, {});
    },
  });
  wd = day.app.wd;
  keepActive();
  // The biometric screen is offered to HR managers only.
  await day.sim.call("POST", "/__sim/accounts", { email: demoUser.email, roles: ["Employee", "HR Manager"] });
});
after(async () => {
  clearInterval(moving);
  await day?.stop();
});

const look = () => wd.execute(`return { dark: matchMedia("(prefers-color-scheme: dark)").matches, width: innerWidth }`);
const lookIs = (what, want) =>
  waitFor(
    what,
    async () => {
      const now = await look();
      return (want.dark === undefined || now.dark === want.dark) && (want.width === undefined || Math.abs(now.width - want.width) <= 1);
    },
    10000,
  );

async function setStyle(dark) {
  portal.colorScheme(dark ? 1 : 2);
  await lookIs(`the ${dark ? "dark" : "light"} style`, { dark });
}

// The desktop's text size reaches the page as its zoom: a narrower page in the same window.
async function setTextSize(scale, windowWidth) {
  xsettings.dpi(scale * DPI);
  await lookIs(`the text at ${scale}×`, { width: windowWidth / scale });
}

// In the page: colours as computed, and the WCAG contrast ratio between two.
const COLOUR_MATH = `
  const parse = (c) => {
    const m = /rgba?\\(([^)]*)\\)/.exec(c || "");
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[\\s,\\/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1);
  // What shows behind an element: its ancestors' backgrounds laid one over another.
  const behind = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c[3] > 0) layers.push(c);
      if (c && c[3] === 1) break;
    }
    return layers.reverse().reduce((below, top) => over(top, below), [255, 255, 255, 1]);
  };
  const lum = (c) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
`;

// What axe does not measure: the progress ring against its track and its card, the badge against
// the header, 3:1 each.
const GRAPHICS_PROBLEMS = `${COLOUR_MATH}
  const problems = [];
  const need = (what, a, b) => {
    const r = ratio(a, b);
    if (r < 3) problems.push(what + " has " + r.toFixed(2) + ":1 (3:1 needed)");
  };
  for (const ring of document.querySelectorAll(".ring")) {
    if (!ring.getClientRects().length) continue;
    const fill = parse(getComputedStyle(ring.querySelector(".ring-fill")).stroke);
    need("the progress ring against its track", fill, parse(getComputedStyle(ring.querySelector(".ring-track")).stroke));
    need("the progress ring against its card", fill, behind(ring));
  }
  for (const badge of document.querySelectorAll(".badge")) {
    if (!badge.getClientRects().length) continue;
    const header = behind(badge.parentElement);
    need("the badge against the header", over(parse(getComputedStyle(badge).backgroundColor), header), header);
  }
  return problems;
`;

// Runs in the page: what a designer would reject, one line each.
const LAYOUT_PROBLEMS = `
  const W = window.innerWidth;
  const problems = [];
  // A text clipped to a pixel is for screen readers alone.
  const forScreenReaders = (el) => { const r = el.getBoundingClientRect(); return r.width <= 1 && r.height <= 1 && getComputedStyle(el).overflow === "hidden"; };
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden" && !forScreenReaders(el);
  const label = (el) => {
    const cls = typeof el.className === "string" && el.className.trim() ? "." + el.className.trim().split(/\\s+/).join(".") : "";
    return el.tagName.toLowerCase() + cls + ' "' + (el.textContent || el.getAttribute("aria-label") || "").trim().slice(0, 40) + '"';
  };
  if (document.documentElement.scrollWidth > W + 1) problems.push("the page scrolls sideways: " + document.documentElement.scrollWidth + " > " + W);
  for (const el of document.body.querySelectorAll("*")) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0 && el.tagName !== "svg" && el.tagName !== "IMG") continue;
    if (r.right > W + 1 || r.left < -1) problems.push("wider than the window: " + label(el) + " spans " + Math.round(r.left) + "…" + Math.round(r.right));
    if ((el.tagName === "IMG" && (r.width === 0 || el.naturalWidth === 0)) || (el.tagName === "svg" && r.width === 0)) {
      problems.push("an image or icon drawn empty: " + label(el));
    }
    if (el instanceof SVGElement || ["INPUT", "TEXTAREA", "SELECT", "OPTION"].includes(el.tagName)) continue;
    const ownText = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    const cs = getComputedStyle(el);
    if (ownText && cs.display !== "inline" && el.scrollWidth > el.clientWidth + 1 && cs.textOverflow !== "ellipsis") {
      problems.push("text cut without an ellipsis: " + label(el) + " needs " + el.scrollWidth + " of " + el.clientWidth);
    }
  }
  // Icons are inline SVG: a pictograph or a symbol used as one needs a font the desktop may lack.
  const glyph = /[\\p{Extended_Pictographic}↻↺✕✖×]/u;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const t = walker.currentNode;
    if (glyph.test(t.textContent) && t.parentElement && shown(t.parentElement)) problems.push("a glyph the font may lack: " + JSON.stringify(t.textContent.trim().slice(0, 40)));
  }
  return problems;
`;

// Tabs through the surface in front (the topmost modal, else the page) until every enabled button
// was focused; reports buttons never reached, focus without a visible ring, and focus that left
// an open modal.
async function keyboardProblems() {
  const count = await wd.execute(`
    const modals = [...document.querySelectorAll('[aria-modal="true"]')];
    const root = modals[modals.length - 1] ?? document.body;
    const buttons = [...root.querySelectorAll("button")].filter(
      (b) => !b.disabled && b.tabIndex >= 0 && b.getClientRects().length > 0 && getComputedStyle(b).visibility !== "hidden");
    document.querySelectorAll("[data-layout-button]").forEach((b) => b.removeAttribute("data-layout-button"));
    buttons.forEach((b, i) => b.setAttribute("data-layout-button", String(i)));
    window.__layoutRoot = root;
    return buttons.length;`);
  const seen = new Set();
  const problems = new Set();
  for (let i = 0; i < count * 2 + 30 && seen.size < count; i++) {
    await wd.pressKey(TAB);
    const at = await wd.execute(`${COLOUR_MATH}
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const cs = getComputedStyle(el);
      const outline = cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) > 0;
      return {
        id: el.getAttribute("data-layout-button"),
        name: el.getAttribute("aria-label") || el.textContent.trim().slice(0, 30) || el.tagName,
        ring: outline || cs.boxShadow !== "none",
        // the ring stands off the control, over what is behind it
        ringContrast: outline ? ratio(parse(cs.outlineColor), behind(el.parentElement)) : null,
        inside: window.__layoutRoot.contains(el),
      };`);
    if (!at) continue;
    if (!at.inside && (await wd.execute(`return window.__layoutRoot !== document.body`))) problems.add(`focus left the open dialog for "${at.name}"`);
    if (!at.ring) problems.add(`no visible focus ring on "${at.name}"`);
    if (at.ringContrast !== null && at.ringContrast < 3) problems.add(`the focus ring on "${at.name}" has ${at.ringContrast.toFixed(2)}:1 (3:1 needed)`);
    if (at.id !== null) seen.add(at.id);
  }
  if (seen.size < count) {
    const missed = await wd.execute(
      `return [...document.querySelectorAll("[data-layout-button]")].filter((b) => !arguments[0].includes(b.getAttribute("data-layout-button"))).map((b) => b.getAttribute("aria-label") || b.textContent.trim())`,
      [[...seen]],
    );
    problems.add(`not reachable by Tab: ${missed.map((m) => `"${m}"`).join(", ")}`);
  }
  return [...problems];
}

// A button by the start of its text (a row button holds its title and a line under it).
async function clickRow(title) {
  await waitFor(`the row "${title}"`, () => wd.execute(`const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim().startsWith(arguments[0])); b?.click(); return !!b;`, [title]));
}

// The screen in front in both styles, then with the desktop's text at 1.5× (where it must still
// fit, though the keyboard and the audit need not be asked again).
async function checkScreen(name, size = FULL) {
  // Let a layout that is still settling (a fade, a first tick) finish.
  await new Promise((r) => setTimeout(r, 300));
  for (const dark of [false, true]) {
    await setStyle(dark);
    const shown = dark ? `${name}-dark` : name;
    saveScreen(day.desktop, `layout-${shown}`);
    const viewport = await wd.execute("return { width: window.innerWidth, height: window.innerHeight }");
    assert.deepEqual(viewport, size, `${shown}: the window is ${viewport.width} × ${viewport.height}`);
    const problems = [...(await wd.execute(LAYOUT_PROBLEMS)), ...(await keyboardProblems()), ...(await wd.execute(GRAPHICS_PROBLEMS)), ...(await axeViolations(wd))];
    assert.deepEqual(problems, [], `${shown}:\n  ${problems.join("\n  ")}`);
  }
  await setStyle(false);
  await setTextSize(1.5, size.width);
  saveScreen(day.desktop, `layout-${name}-large-text`);
  const problems = await wd.execute(LAYOUT_PROBLEMS);
  await setTextSize(1, size.width);
  assert.deepEqual(problems, [], `${name} with the text at 1.5×:\n  ${problems.join("\n  ")}`);
}

const dialogOpen = () => wd.execute(`return !!document.querySelector('[role="dialog"]')`);
const shows = (text, ms = 15000) => waitFor(`"${text}" on screen`, async () => (await pageText(wd)).includes(text), ms);

test("the desktop's style: GTK's own at start, the portal's colour scheme over it, each followed live", async () => {
  await lookIs("GTK's dark style and the text at 1.25×", { dark: true, width: FULL.width / 1.25 });
  await setTextSize(1, FULL.width);
  portal.colorScheme(2);
  await lookIs("the portal's light style", { dark: false });
  portal.colorScheme(0);
  await lookIs("GTK's dark style again once the portal states no preference", { dark: true });
  await setStyle(false);
});

test("the sign-in page", async () => {
  await shows("Sign in to start tracking", 30000);
  await checkScreen("sign-in");
});

test("home, and the biometric Devices screen with its page padding", async () => {
  await signIn(wd);
  await shows("Clock in to start your day", 30000);
  await checkScreen("home");
  await clickRow("Biometric configuration");
  await shows("Add Device");
  await checkScreen("devices");
  // The title and the cards keep the page's padding, as every other screen does.
  const edges = await wd.execute(`
    const title = document.querySelector(".biometric-devices h1").getBoundingClientRect();
    const add = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Add Device").getBoundingClientRect();
    return { title: title.left, addLeft: add.left, addRight: window.innerWidth - add.right };`);
  assert.ok(edges.title >= 16 && edges.addLeft >= 16 && edges.addRight >= 16, `the Devices screen touches the edges: ${JSON.stringify(edges)}`);
  for (const [button, dialog, name] of [
    ["Add Device", "Add Device", "device-form"],
    ["Sync Now", "Sync how many days?", "device-sync"],
    ["Delete", "Delete device?", "device-delete"],
  ]) {
    await clickButton(wd, button);
    await waitFor(`the dialog "${dialog}"`, () => wd.execute(`return !!document.querySelector(\`[role="dialog"][aria-label="\${arguments[0]}"]\`)`, [dialog]));
    await checkScreen(name);
    await wd.pressKey(ESCAPE);
    await waitFor("the dialog closed", async () => !(await dialogOpen()));
  }
  await clickButton(wd, "Back");
  await shows("Clock in to start your day");
});

test("each tab of the clocked-in window", async () => {
  await clickButton(wd, "Clock in");
  await shows("Clock out", 15000);
  for (const tab of ["Tasks", "Regularise", "Week", "Profile"]) {
    await clickButton(wd, tab);
    await waitFor(`the ${tab} tab`, () => wd.execute(`return [...document.querySelectorAll('[role="tab"]')].some((t) => t.getAttribute("aria-selected") === "true" && t.textContent.trim() === arguments[0])`, [tab]));
    if (tab === "Tasks") await shows("Prepare weekly status report");
    await checkScreen(`tab-${tab.toLowerCase()}`);
  }
  await clickButton(wd, "Tasks");
});

test("the create button leaves the last card's controls free", async () => {
  const covered = await wd.execute(`
    const content = document.querySelector("main.content");
    content.scrollTop = content.scrollHeight;
    const fab = document.querySelector(".fab").getBoundingClientRect();
    return [...document.querySelectorAll(".task-card button")].filter((b) => {
      const r = b.getBoundingClientRect();
      return r.right > fab.left && r.left < fab.right && r.bottom > fab.top && r.top < fab.bottom;
    }).map((b) => b.textContent.trim());`);
  assert.deepEqual(covered, [], `the floating button covers ${covered.join(", ")}`);
  // A short list keeps it at the bottom of the page, not under its last card.
  await clickButton(wd, "Done");
  const gap = await wd.execute(`
    return document.querySelector("main.content").getBoundingClientRect().bottom - document.querySelector(".fab").getBoundingClientRect().bottom`);
  assert.ok(gap >= 8 && gap <= 40, `the create button sits ${gap} px above the bottom of the page`);
  saveScreen(day.desktop, "layout-tasks-done");
  await clickButton(wd, "Active");
});

test("the task sheet, tab by tab, and the create form", async () => {
  await clickButton(wd, "Prepare weekly status report");
  await waitFor("the sheet", () => wd.execute(`return !!document.querySelector('[role="dialog"] .sheet-title')`));
  for (const tab of ["Details", "Comments", "Files", "Time", "Activity"]) {
    await wd.execute(`[...document.querySelectorAll('[role="dialog"] [role="tab"]')].find((t) => t.textContent.startsWith(arguments[0])).click()`, [tab]);
    await checkScreen(`sheet-${tab.toLowerCase()}`);
  }
  await wd.pressKey(ESCAPE);
  await waitFor("the sheet closed", async () => !(await wd.execute(`return !!document.querySelector('[role="dialog"]')`)));

  await clickButton(wd, "Create task");
  await waitFor("the create form", () => wd.execute(`return document.activeElement?.placeholder === "Task title"`));
  await checkScreen("create-form");
  await wd.pressKey(ESCAPE);
  await waitFor("the form closed", async () => !(await wd.execute(`return !!document.querySelector('[role="dialog"]')`)));
});

test("the mini timer: its window's size, the title given the room, icon actions with names", async () => {
  const title = "Prepare weekly status report";
  await wd.execute(
    `
    const card = [...document.querySelectorAll(".task-card")].find((c) => c.getAttribute("aria-label") === arguments[0]);
    [...card.querySelectorAll("button")].find((b) => b.textContent.trim() === "Start").click();`,
    [title],
  );
  await waitFor("the mini timer", () => wd.execute(`return !!document.querySelector(".mini-timer") && window.innerHeight < 100`), 20000);
  const strip = await wd.execute(`
    const t = document.querySelector(".mini-title");
    return {
      height: document.querySelector(".mini-timer").getBoundingClientRect().height,
      window: window.innerHeight,
      time: document.querySelector(".mini-time").textContent,
      title: t.getAttribute("title"),
      titleFits: t.scrollWidth <= t.clientWidth,
      titleWidth: t.clientWidth,
      titleNeeds: t.scrollWidth,
      buttons: [...document.querySelectorAll(".mini-timer button")].map((b) => [b.getAttribute("aria-label"), b.getAttribute("title")]),
    };`);
  assert.equal(strip.window, 64, "the mini window's height");
  assert.equal(strip.height, strip.window, "the strip fills its window");
  assert.match(strip.time, /^\d+s$/, "the first minute shows seconds");
  assert.equal(strip.title, title);
  assert.ok(strip.titleFits, `the title needs ${strip.titleNeeds} px and has ${strip.titleWidth}`);
  assert.deepEqual(strip.buttons, [
    ["Stop", "Stop"],
    ["Complete", "Complete"],
    ["Expand", "Expand"],
  ]);
  await checkScreen("mini-timer", { width: 340, height: 64 });
  // With the text at 1.5× the window keeps its size, and the task and its time still show whole.
  await setTextSize(1.5, 340);
  const rect = await wd.windowRect();
  const cut = await wd.execute(`
    const bottom = document.querySelector(".mini-timer").getBoundingClientRect().bottom;
    return [".mini-title", ".mini-time"].filter((css) => {
      const el = document.querySelector(css);
      const r = el.getBoundingClientRect();
      return el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 || r.top < 0 || r.bottom > bottom + 0.5;
    }).map((css) => css + " " + JSON.stringify(document.querySelector(css).getBoundingClientRect()) + " in " + bottom);`);
  saveScreen(day.desktop, "layout-mini-timer-large-text");
  await setTextSize(1, 340);
  assert.deepEqual([rect.width, rect.height], [340, 64], "the mini window's size with the text at 1.5×");
  assert.deepEqual(cut, [], "cut in the mini timer with the text at 1.5×");
  await clickButton(wd, "Expand");
  await waitFor("the full window", () => wd.execute(`return window.innerHeight === 700`), 20000);
  await clickButton(wd, "Stop", ".task-card.running");
});

test("what is recorded today, opened from the Monitoring badge", async () => {
  await clickButton(wd, "Monitoring");
  await shows("What is recorded today");
  await checkScreen("record");
  await clickButton(wd, "Back");
  await shows("Prepare weekly status report");
});

test("the blocked-application overlay", async () => {
  await day.sim.call("POST", "/__sim/config", { blockedApps: ["pelmo-layout-blocked"] });
  const tool = await openToolWindow(day.desktop, { name: "pelmo-layout-blocked", title: "Blocked Tool" });
  tool.activate();
  await shows("App not allowed");
  await checkScreen("blocked-app");
  await clickButton(wd, "Close now");
  await waitFor("the blocked tool ended", tool.ended, 15000, 200);
  await day.sim.call("POST", "/__sim/config", { blockedApps: [] });
  await waitFor("the overlay gone", async () => !(await pageText(wd)).includes("App not allowed"));
});

test("the idle warning", { timeout: 300000 }, async () => {
  // It opens no sooner than two minutes after the clock-in, once the desk has been idle for the
  // company's threshold: the pointer stops moving now.
  clearInterval(moving);
  xInput(day.desktop);
  await shows("Are you still there?", 240000);
  await checkScreen("idle-warning");
  await clickButton(wd, "I'm Here");
  await waitFor("the warning answered", async () => !(await pageText(wd)).includes("Are you still there?"));
  xInput(day.desktop);
  keepActive();
});

test("the two questions before a clocked-in session ends: signing out and closing the window", async () => {
  await clickButton(wd, "Profile");
  await clickButton(wd, "Sign out");
  await shows("Clock out & sign out?");
  await checkScreen("sign-out-question");
  await wd.pressKey(ESCAPE);
  await waitFor("the question gone", async () => !(await dialogOpen()));
  assert.ok((await pageText(wd)).includes("Clocked in · working"), "Escape signed out");

  await closeWindowUntil(day, "the close question", async () => (await pageText(wd)).includes("Clock out & close?"));
  await checkScreen("close-question");
  await clickButton(wd, "Cancel");
  await waitFor("the question gone", async () => !(await dialogOpen()));
});

test("the update gate covers the page whole, and a failed update leaves a way out", async () => {
  await day.sim.call("POST", "/__sim/update", { forceUpdate: true, latestVersion: "9.9.9" });
  // The gate asks the service when the interface starts.
  await wd.execute("location.reload()");
  await shows("Update Required", 30000);
  await checkScreen("update-gate");
  const backdrop = await wd.execute(`return getComputedStyle(document.querySelector(".gate")).backgroundColor`);
  assert.doesNotMatch(backdrop, /rgba\(.*,\s*0?\.\d+\)/, `the page shows through the gate: ${backdrop}`);
  await clickButton(wd, "Update Now");
  // This build has no update source: installing fails, and the gate must not leave the user stuck.
  await shows("Update failed. Please download the latest version manually.", 20000);
  for (const label of ["Open download page", "Try again"]) {
    assert.ok(await wd.execute(`return [...document.querySelectorAll(".gate button")].some((b) => !b.disabled && b.textContent.trim() === arguments[0])`, [label]), `no "${label}"`);
  }
  await checkScreen("update-gate-failed");
});

test("the wrong-app gate covers the page whole and keeps the keyboard", async () => {
  await day.sim.call("POST", "/__sim/update", { forceUpdate: false });
  await day.sim.call("POST", "/__sim/wrong-app", { variant: "desktop", requiredAppName: "Pelmo HR Desktop", downloadUrl: null });
  await wd.execute("location.reload()");
  await shows("Wrong app for this workspace", 30000);
  await checkScreen("wrong-app-gate");
  const backdrop = await wd.execute(`return getComputedStyle(document.querySelector(".gate")).backgroundColor`);
  assert.doesNotMatch(backdrop, /rgba\(.*,\s*0?\.\d+\)/, `the page shows through the gate: ${backdrop}`);
});
