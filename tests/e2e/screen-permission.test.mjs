// The screen-recording banner of the real app, with screenshots configured: none under X11, where
// any client may read the screen; shown in a Wayland session where nothing can capture it (the
// app reaches the display through XWayland, no compositor or portal offers a capture), its button
// asking the native side with a prompt.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readLog, waitFor } from "./lib/harness.mjs";
import { startDay, signIn, clickButton, pageText } from "./lib/day.mjs";

const title = "Screen Recording permission needed";
const banner = (wd) => wd.execute(`return document.querySelector('section[aria-label="${title}"]')?.innerText ?? null`);

async function atHome(day) {
  await waitFor("the sign-in page", async () => (await pageText(day.app.wd)).includes("Sign in"), 30000);
  await signIn(day.app.wd);
  await waitFor("the home screen", async () => (await pageText(day.app.wd)).includes("Clock in"), 30000);
}

test("under X11 screenshots need no permission: no banner", { timeout: 180000 }, async () => {
  const day = await startDay();
  try {
    await atHome(day);
    assert.match(readLog(day.dirs.home), /\[platform\] .*capture: x11/);
    // The permission is read once the configuration is in; give it the time the banner would take.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(await banner(day.app.wd), null);
  } finally {
    await day.stop();
  }
});

test("in a Wayland session without any capture the banner says why, and asks", { timeout: 180000 }, async () => {
  const day = await startDay({ env: { XDG_SESSION_TYPE: "wayland", GDK_BACKEND: "x11" } });
  try {
    await atHome(day);
    assert.match(readLog(day.dirs.home), /\[platform\] .*capture: none/);
    const text = await waitFor("the banner", () => banner(day.app.wd), 20000, 250);
    assert.match(text, /Screenshots cannot be taken on this desktop: this desktop offers no way for the app to take screenshots\./);
    assert.equal(readLog(day.dirs.home).split("[platform] screenshots are not available: ").length - 1, 1, "logged once");
    await clickButton(day.app.wd, "Grant Permission", `section[aria-label="${title}"]`);
    // Asked and refused again: the banner stays, its button ready for another try.
    await waitFor(
      "the button back from checking",
      () => day.app.wd.execute(`return [...document.querySelectorAll('section[aria-label="${title}"] button')].some((b) => !b.disabled && b.textContent === "Grant Permission")`),
      20000,
      250,
    );
    assert.notEqual(await banner(day.app.wd), null);
    assert.deepEqual(await day.app.invoke("has_screen_recording_permission", { prompt: true }), { ok: false });
  } finally {
    await day.stop();
  }
});
