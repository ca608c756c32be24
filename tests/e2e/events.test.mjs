// Native events reaching the page, and the HTTP facility as the page uses it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { startDesktop, makeHome, startApp, writeSettings, waitFor } from "./lib/harness.mjs";

let desktop, app, service, other;
const connections = { service: 0, other: 0 };
// The endless stream's connections the app has let go.
let endlessClosed = 0;

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

before(async () => {
  desktop = await startDesktop();
  service = http.createServer((req, res) => {
    if (req.url === "/api/v1/stream") {
      res.writeHead(200, { "content-type": "text/event-stream" });
      const parts = ["first,", "second,", "third"];
      let i = 0;
      const next = () => {
        if (i < parts.length) {
          res.write(parts[i++]);
          setTimeout(next, 30);
        } else res.end();
      };
      next();
    } else if (req.url === "/api/v1/endless") {
      res.writeHead(200, { "content-type": "text/event-stream" });
      const beat = setInterval(() => res.write("tick,"), 100);
      res.on("close", () => {
        clearInterval(beat);
        endlessClosed += 1;
      });
    } else if (req.url === "/api/v1/echo") {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        res.writeHead(201, { "content-type": "application/json", "x-trace": "t1" });
        res.end(JSON.stringify({ method: req.method, body, auth: req.headers.authorization ?? null }));
      });
    } else {
      res.writeHead(404).end();
    }
  });
  service.on("connection", () => connections.service++);
  other = http.createServer((req, res) => res.end("should not be reached"));
  other.on("connection", () => connections.other++);
  const port = await listen(service);
  const otherPort = await listen(other);
  const dirs = makeHome(desktop);
  writeSettings(dirs.home, { apiUrl: `http://127.0.0.1:${port}/api/v1` });
  app = await startApp(desktop, dirs);
  app.port = port;
  app.otherPort = otherPort;
});
after(async () => {
  await app?.stop();
  service?.close();
  other?.close();
  await desktop?.stop();
});

test("a natively emitted event reaches every listener, in order", async () => {
  const got = await app.wd.executeAsync(
    `const [url, done] = [arguments[0], arguments[arguments.length - 1]];
     const a = [], b = [];
     const offA = window.__PELMO__.listen("shell://http-chunk", (p) => p.streamId === "s1" && a.push(p.text));
     const offB = window.__PELMO__.listen("shell://http-chunk", (p) => p.streamId === "s1" && b.push(p.text));
     const offEnd = window.__PELMO__.listen("shell://http-end", (p) => {
       if (p.streamId !== "s1") return;
       offA(); offB(); offEnd();
       done({ a, b, end: p, head });
     });
     let head;
     window.__PELMO__.invoke("plugin:http|stream_open", { streamId: "s1", method: "GET", url, headers: {} })
       .then((h) => (head = h), (e) => done({ error: e }));`,
    [`http://127.0.0.1:${app.port}/api/v1/stream`],
  );
  assert.equal(got.error, undefined);
  assert.equal(got.head.status, 200);
  assert.equal(got.head.headers["content-type"], "text/event-stream");
  assert.equal(got.a.join(""), "first,second,third");
  assert.deepEqual(got.b, got.a);
  assert.deepEqual(got.end, { streamId: "s1", error: null });
});

test("fetch sends method, headers and body and returns status, headers and body", async () => {
  const r = await app.invoke("plugin:http|fetch", {
    method: "POST",
    url: `http://127.0.0.1:${app.port}/api/v1/echo`,
    headers: { Authorization: "Bearer abc", "Content-Type": "application/json" },
    body: '{"x":1}',
    timeoutMs: 5000,
  });
  assert.ok(r.ok, r.err);
  assert.equal(r.ok.status, 201);
  assert.equal(r.ok.statusText, "Created");
  assert.equal(r.ok.headers["x-trace"], "t1");
  assert.deepEqual(JSON.parse(r.ok.body), { method: "POST", body: '{"x":1}', auth: "Bearer abc" });
});

test("a URL outside the allow-list is refused without a connection", async () => {
  const before = connections.other;
  for (const url of [`http://127.0.0.1:${app.otherPort}/api/v1/echo`, `http://user:pw@127.0.0.1:${app.port}/api/v1/echo`, `file:///etc/passwd`, `ftp://127.0.0.1:${app.port}/`]) {
    const r = await app.invoke("plugin:http|fetch", { method: "GET", url });
    assert.match(r.err ?? "", /outside the allow-list/, url);
  }
  const s = await app.invoke("plugin:http|stream_open", { streamId: "s2", method: "GET", url: `http://127.0.0.1:${app.otherPort}/` });
  assert.match(s.err ?? "", /outside the allow-list/);
  assert.equal(connections.other, before);
  assert.match((await app.invoke("plugin:http|fetch", { method: "GE T", url: `http://127.0.0.1:${app.port}/api/v1/echo` })).err ?? "", /invalid method/);
  assert.match((await app.invoke("plugin:http|fetch", { url: `http://127.0.0.1:${app.port}/api/v1/echo`, headers: { "X-A": "1\r\nX-B: 2" } })).err ?? "", /invalid value/);
});

test("a stream ends with the page that opened it; what is emitted meanwhile reaches the next page", async () => {
  // The old page reloads itself on its stream's first chunk; the new page listens only later.
  const closedBefore = endlessClosed;
  await app.wd.execute(
    `window.__oldPage = true;
     window.__PELMO__.listen("shell://http-chunk", (p) => p.streamId === "s3" && location.reload());
     window.__PELMO__.invoke("plugin:http|stream_open", { streamId: "s3", url: arguments[0] });`,
    [`http://127.0.0.1:${app.port}/api/v1/endless`],
  );
  await waitFor("the next page", () => app.wd.execute(`return !window.__oldPage && document.readyState !== "loading";`), 10000, 20);
  const got = await app.wd
    .executeAsync(
      `const done = arguments[arguments.length - 1];
     const poll = () => {
       if (document.readyState !== "complete" || !window.__PELMO__) return setTimeout(poll, 20);
       const chunks = [], ends = [];
       window.__PELMO__.listen("shell://http-chunk", (p) => p.streamId === "s3" && chunks.push(p.text));
       window.__PELMO__.listen("shell://http-end", (p) => p.streamId === "s3" && ends.push(p.error));
       setTimeout(() => done({ chunks, ends }), 1500);
     };
     poll();`,
    )
    .catch((e) => ({ error: e.message }));
  // Its end, emitted while the page was being replaced, is held for the next page; nothing after.
  assert.deepEqual(got, { chunks: [], ends: ["aborted"] });
  assert.equal(endlessClosed, closedBefore + 1, "the connection was not let go");
});
