// The window belongs to the embedded interface: links go to the user's browser, other pages never
// replace the interface, and no page but the interface's own document can call the native side.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { startDesktop, makeHome, startApp, readLog, waitFor } from "./lib/harness.mjs";

let desktop, app, dirs, site, opened;

// A foreign page on loopback, which the tests try to put in the window.
function startSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<!doctype html><title>foreign</title><p>foreign page</p>");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

before(async () => {
  desktop = await startDesktop();
  site = await startSite();
  dirs = makeHome(desktop);
  // xdg-open as the app finds it on PATH: records what it was asked to open.
  const bin = path.join(dirs.home, "bin");
  opened = path.join(dirs.home, "opened.txt");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  app = await startApp(desktop, dirs, { env: { PATH: `${bin}:${process.env.PATH}` } });
});
after(async () => {
  await app?.stop();
  site?.close();
  await desktop?.stop();
});

const foreign = (page) => `http://127.0.0.1:${site.address().port}/${page}`;
const openedUrls = () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
const location = () => app.wd.execute("return location.href");

async function stillTheInterface() {
  assert.equal(await location(), "pelmo://app/index.html");
  assert.ok((await app.invoke("get_agent_id", {})).ok, "the bridge still answers the interface");
}

// How a page can try to leave the interface; each is given a link of its own.
const attempts = [
  [
    "a clicked link",
    "link",
    async (url) => {
      await app.wd.execute(
        `const a = document.createElement("a"); a.id = "probe"; a.href = arguments[0]; a.textContent = "probe";
       document.body.prepend(a);`,
        [url],
      );
      await app.wd.click(await app.wd.find("#probe"));
      await app.wd.execute(`document.getElementById("probe").remove();`);
    },
  ],
  [
    "a clicked link to a new window",
    "blank",
    async (url) => {
      await app.wd.execute(
        `const a = document.createElement("a"); a.id = "probe"; a.href = arguments[0]; a.target = "_blank";
       a.textContent = "probe"; document.body.prepend(a);`,
        [url],
      );
      await app.wd.click(await app.wd.find("#probe"));
      await app.wd.execute(`document.getElementById("probe").remove();`);
    },
  ],
  ["location set by script", "script", (url) => app.wd.execute("location.href = arguments[0];", [url])],
  [
    "window.open on a click",
    "open",
    async (url) => {
      await app.wd.execute(
        `const b = document.createElement("button"); b.id = "probe"; b.textContent = "probe";
       b.addEventListener("click", () => window.open(arguments[0]));
       document.body.prepend(b);`,
        [url],
      );
      await app.wd.click(await app.wd.find("#probe"));
      await app.wd.execute(`document.getElementById("probe").remove();`);
    },
  ],
  [
    "a submitted form",
    "form",
    (url) =>
      app.wd.execute(
        `const f = document.createElement("form"); f.method = "get"; f.action = arguments[0];
     document.body.append(f); f.submit(); f.remove();`,
        [url],
      ),
  ],
];

test("a page outside the interface opens in the browser and the window keeps the interface", async () => {
  for (const [name, page, attempt] of attempts) {
    const url = foreign(page);
    await attempt(url);
    await waitFor(`${name}: the link at the opener`, () => openedUrls().some((u) => u.startsWith(url)), 10000);
    await stillTheInterface();
  }
  assert.match(readLog(dirs.home), /\[shell\] opened a link in the browser: http:\/\/127\.0\.0\.1:\d+/);
});

test("other kinds of address are refused and logged, and reach no opener", async () => {
  const before = openedUrls().length;
  // file: WebKit itself stops before the shell is asked; the rest the shell refuses.
  const refused = ["data", "smb", "mailto", "ftp", "about"];
  const urls = ["file:///etc/hostname", "data:text/html,<p>x</p>", "smb://server/share", "mailto:a@example.com", "ftp://example.com/x", "about:blank"];
  for (const url of urls) await app.wd.execute("location.href = arguments[0];", [url]);
  await waitFor("a refusal line for each", () => {
    const log = readLog(dirs.home);
    return refused.every((scheme) => log.includes(`[shell] refused a navigation to a "${scheme}:" address`));
  });
  await stillTheInterface();
  assert.equal(openedUrls().length, before);
});

test("a forced navigation leaves the foreign page without a working bridge", async () => {
  // The driver navigates the window itself, the nearest thing to a page the shell did not stop.
  // When the shell stops it too, the driver waits for a load that never comes, and WebKitGTK 2.54's
  // holds every later command until its page-load time-out: that is made short.
  await app.wd.request("POST", `/session/${app.wd.session}/timeouts`, { pageLoad: 3000 });
  await app.wd.request("POST", `/session/${app.wd.session}/url`, { url: foreign("forced") }, 10000).catch(() => {});
  const where = await location();
  if (where === "pelmo://app/index.html") {
    // The shell stopped it too: the page went to the browser instead.
    await waitFor("the forced page at the opener", () => openedUrls().some((u) => u.startsWith(foreign("forced"))));
    return stillTheInterface();
  }
  assert.match(where, /^http:\/\/127\.0\.0\.1/);
  const probe = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     const handlers = window.webkit && window.webkit.messageHandlers;
     const result = { bridge: typeof window.__PELMO__, handler: typeof (handlers && handlers.pelmo) };
     // The event the interface's half of the bridge sends: nobody here may take it.
     const call = new CustomEvent("__pelmo_call__", {
       cancelable: true, detail: '1:{"cmd":"append_log","args":{"level":"error","message":"forced page called"}}' });
     result.taken = !window.dispatchEvent(call);
     done(result);`,
  );
  assert.deepEqual(probe, { bridge: "undefined", handler: "undefined", taken: false });
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!readLog(dirs.home).includes("forced page called"));
});

test("a frame of the interface has no bridge", async () => {
  if ((await location()) !== "pelmo://app/index.html") {
    await app.wd.request("POST", `/session/${app.wd.session}/url`, { url: "pelmo://app/index.html" });
  }
  await waitFor("the interface and its bridge", () => app.wd.execute("return document.readyState === 'complete' && !!window.__PELMO__"));
  const probe = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     const frame = document.createElement("iframe");
     frame.src = "pelmo://app/index.html";
     frame.onload = () => {
       const w = frame.contentWindow;
       const handlers = w.webkit && w.webkit.messageHandlers;
       const call = new w.CustomEvent("__pelmo_call__", {
         cancelable: true, detail: '1:{"cmd":"append_log","args":{"level":"error","message":"frame called"}}' });
       done({ bridge: typeof w.__PELMO__, handler: typeof (handlers && handlers.pelmo), taken: !w.dispatchEvent(call) });
       frame.remove();
     };
     document.body.append(frame);`,
  );
  assert.deepEqual(probe, { bridge: "undefined", handler: "undefined", taken: false });
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!readLog(dirs.home).includes("frame called"));
});
