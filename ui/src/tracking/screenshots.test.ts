import { fakeBridge, serve, type Route } from "../test/fakeBridge";
import { capturePeriodMs, flushPendingScreenshots, loadPendingScreenshots, startScreenshotLoop, uploadScreenshotViaPresign } from "./screenshots";
import { beginSession, endSession } from "../lib/session";
import { queueItem } from "./outbox";
import { loadDayRecord, type ScreenshotRecord } from "../record/dayRecord";
import { QUEUING_FAKES, logLines, outboxSettled, signedIn } from "./testkit";

const IMAGE = btoa("\xff\xd8\xff\xe0jpeg bytes");
// The confirmations wait in the outbox (IndexedDB on real time): each step lets it finish.
async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await outboxSettled();
}
const sent = (path: string) => fakeBridge().requests.filter((r) => r.path === path);
const PRESIGN = "POST /desktop-tracking/me/screenshots/presign";
const CONFIRM = "POST /desktop-tracking/me/screenshots/confirm";
const DIRECT = "POST /desktop-tracking/me/screenshots";
const PUT = "PUT /bucket/shot-1";
const s3Upload = { body: { data: { uploads: [{ mode: "s3", uploadUrl: "http://storage.test/bucket/shot-1?sig=abc", key: "shot-1" }] } } };
const meta = { capturedAt: "2026-01-05T10:00:00.000Z", activeApp: "Editor", activeWindowTitle: "notes" };

let stop: (() => void) | null = null;

function routes(extra: Record<string, Route> = {}) {
  serve({ [PRESIGN]: s3Upload, [PUT]: { status: 200, body: "" }, [CONFIRM]: { body: {} }, [DIRECT]: { body: {} }, ...extra });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: QUEUING_FAKES });
  signedIn();
  fakeBridge()
    .on("has_screen_recording_permission", () => true)
    .on("capture_screenshot", () => IMAGE)
    .on("get_active_window_info", () => ({ app_name: "Editor", title: "notes" }));
  routes();
});

afterEach(async () => {
  stop?.();
  await outboxSettled();
});

describe("the capture loop", () => {
  test("an interval of 5 s captures every 10 s: 3 s after the start, then on the period from the start", async () => {
    stop = startScreenshotLoop(5);
    const captures = () => fakeBridge().native("capture_screenshot").length;
    await advance(2999);
    expect(captures()).toBe(0);
    await advance(1);
    expect(captures()).toBe(1);
    await advance(7000);
    expect(captures()).toBe(2);
    await advance(10000);
    expect(captures()).toBe(3);
  });

  test.each([
    [5, 10000],
    [300, 300000],
    [-20, 10000],
    [Infinity, 2 ** 31 - 1],
  ])("an interval of %s s gives a period of %s ms", (interval, ms) => {
    expect(capturePeriodMs(interval)).toBe(ms);
  });

  test("the PUT carries only the content type and the bytes; the key waits for the flush", async () => {
    stop = startScreenshotLoop(300);
    await advance(3000);
    const [put] = sent("/bucket/shot-1");
    expect(put.method).toBe("PUT");
    expect(put.headers).toEqual({ "content-type": "image/jpeg" });
    expect(put.bodyBase64).toBe(IMAGE);
    expect(put.timeoutMs).toBe(30000);
    expect(await loadPendingScreenshots()).toEqual([{ key: "shot-1", capturedAt: expect.any(String), activeApp: "Editor", activeWindowTitle: "notes" }]);
    await advance(5000);
    expect(sent("/desktop-tracking/me/screenshots/confirm")).toHaveLength(1);
    expect(await loadPendingScreenshots()).toEqual([]);
  });

  test("without permission the capture is skipped; a missing permission command counts as permitted", async () => {
    fakeBridge().on("has_screen_recording_permission", () => false);
    stop = startScreenshotLoop(10);
    await advance(25000);
    expect(fakeBridge().native("capture_screenshot")).toHaveLength(0);
    stop();
    fakeBridge().commands.delete("has_screen_recording_permission");
    stop = startScreenshotLoop(10);
    await advance(3000);
    expect(fakeBridge().native("capture_screenshot")).toHaveLength(1);
  });

  test("a stopped loop uploads nothing more and flushes once", async () => {
    let release: (v: string) => void = () => {};
    fakeBridge().on("capture_screenshot", () => new Promise<string>((r) => (release = r)));
    stop = startScreenshotLoop(300);
    await advance(3000);
    stop();
    stop = null;
    release(IMAGE);
    await advance(600000);
    expect(sent("/desktop-tracking/me/screenshots/presign")).toHaveLength(0);
  });
});

describe("upload through the presigned address", () => {
  test.each<[string, Record<string, Route>, boolean]>([
    ["PUT answered 204: stored for confirmation", { [PUT]: { status: 204, body: "" } }, true],
    ["PUT answered 403: direct upload", { [PUT]: { status: 403, body: "" } }, false],
    [
      "PUT without an answer: direct upload",
      {
        [PUT]: () => {
          throw "reset";
        },
      },
      false,
    ],
    ["mode direct: direct upload", { [PRESIGN]: { body: { data: { uploads: [{ mode: "direct", uploadUrl: "x", key: "k" }] } } } }, false],
    ["no uploads: direct upload", { [PRESIGN]: { body: { data: {} } } }, false],
    ["an upload without a key: direct upload", { [PRESIGN]: { body: { data: { uploads: [{ mode: "s3", uploadUrl: "http://storage.test/bucket/shot-1" }] } } } }, false],
    ["presign fails: direct upload", { [PRESIGN]: { status: 500, body: {} } }, false],
  ])("%s", async (_name, extra, stored) => {
    routes(extra);
    stop = startScreenshotLoop(300);
    await advance(3000);
    expect((await loadPendingScreenshots()).length).toBe(stored ? 1 : 0);
    const direct = sent("/desktop-tracking/me/screenshots");
    expect(direct.length).toBe(stored ? 0 : 1);
    if (!stored) expect(direct[0].json).toMatchObject({ imageBase64: IMAGE, activeApp: "Editor", activeWindowTitle: "notes" });
  });

  test("a loop stopped while the address was being asked for puts nothing and posts nothing", async () => {
    let answer: () => void = () => {};
    routes({ [PRESIGN]: () => new Promise((done) => (answer = () => done(s3Upload))) });
    stop = startScreenshotLoop(300);
    await advance(3000);
    stop();
    stop = null;
    answer();
    await advance(60000);
    expect(sent("/bucket/shot-1")).toHaveLength(0);
    expect(sent("/desktop-tracking/me/screenshots")).toHaveLength(0);
    expect(await loadPendingScreenshots()).toEqual([]);
  });

  test.each<[string, () => unknown, string | null]>([
    ["the native side's thumbnail", () => "data:image/jpeg;base64,/9j/4AAQ", "data:image/jpeg;base64,/9j/4AAQ"],
    [
      "none when the native side cannot make one",
      () => {
        throw "thumbnail failed: Not a JPEG file";
      },
      null,
    ],
    ["none for an answer that is no JPEG data URL", () => "javascript:alert(1)", null],
  ])("an uploaded screenshot is in today's record with %s", async (_name, answer, thumbnail) => {
    fakeBridge().on("screenshot_thumbnail", answer);
    stop = startScreenshotLoop(300);
    await advance(3000);
    expect(
      fakeBridge()
        .native("screenshot_thumbnail")
        .map((c) => c.args),
    ).toEqual([{ image: IMAGE, width: 160 }]);
    await vi.waitFor(async () => {
      const shots = (await loadDayRecord("")).filter((e) => e.kind === "screenshots");
      expect(shots.map((e) => (e.item as ScreenshotRecord).thumbnail)).toEqual([thumbnail]);
    });
  });

  test("a PUT that never answers gives up after 30 s", async () => {
    routes({ [PUT]: () => new Promise(() => {}) });
    const done = uploadScreenshotViaPresign(IMAGE, meta);
    await advance(30000);
    expect(await done).toBe(false);
  });
});

describe("confirmations", () => {
  test("a confirmation belongs to the user who took the screenshot, whoever is signed in when its upload ends", async () => {
    beginSession("demo:1");
    let finishPut: (() => void) | null = null;
    routes({ [PUT]: () => new Promise((done) => (finishPut = () => done({ status: 200, body: "" }))) });
    const upload = uploadScreenshotViaPresign(IMAGE, meta);
    await vi.waitFor(() => expect(finishPut).not.toBeNull());
    endSession("sign-out");
    beginSession("demo:2");
    finishPut!();
    expect(await upload).toBe(true);
    expect(await loadPendingScreenshots()).toEqual([]);
    endSession("sign-out");
    beginSession("demo:1");
    expect((await loadPendingScreenshots()).map((p) => p.key)).toEqual(["shot-1"]);
  });

  // a second apart, oldest first
  const pending = (n: number) => Array.from({ length: n }, (_, i) => ({ ...meta, capturedAt: new Date(Date.parse(meta.capturedAt) + i * 1000).toISOString(), key: `k${i}` }));
  const queued = (list: ReturnType<typeof pending>, owner = "") => Promise.all(list.map((p) => queueItem("screenshots", { owner, key: p.key, at: p.capturedAt, item: p })));

  test("250 uploads keep the last 200, confirmed in two requests of 100", async () => {
    for (const p of pending(250)) {
      routes({ [PRESIGN]: { body: { data: { uploads: [{ mode: "s3", uploadUrl: "http://storage.test/bucket/shot-1", key: p.key }] } } } });
      await uploadScreenshotViaPresign(IMAGE, { ...meta, capturedAt: p.capturedAt });
    }
    expect((await loadPendingScreenshots()).map((p) => p.key)).toEqual(
      pending(250)
        .slice(50)
        .map((p) => p.key),
    );
    await flushPendingScreenshots();
    const batches = sent("/desktop-tracking/me/screenshots/confirm").map((r) => (r.json as { screenshots: { key: string }[] }).screenshots);
    expect(batches.map((b) => b.length)).toEqual([100, 100]);
    expect(batches[0][0].key).toBe("k50");
    expect(await loadPendingScreenshots()).toEqual([]);
  });

  test.each([
    [422, 2, []],
    [404, 2, []],
    [503, 1, pending(200).map((p) => p.key)],
    [429, 1, pending(200).map((p) => p.key)],
    [408, 1, pending(200).map((p) => p.key)],
  ])("a first batch answered %i: %i requests", async (status, requests, left) => {
    await queued(pending(200));
    let calls = 0;
    routes({
      [CONFIRM]: () => {
        calls += 1;
        return calls === 1 ? { status, body: {} } : { body: {} };
      },
    });
    await flushPendingScreenshots();
    expect(calls).toBe(requests);
    expect((await loadPendingScreenshots()).map((p) => p.key)).toEqual(left);
  });

  test("confirmations belong to the user who took them: another user's sign-in neither sends nor drops them", async () => {
    beginSession("demo:1");
    await uploadScreenshotViaPresign(IMAGE, meta);
    endSession("sign-out");
    beginSession("demo:2");
    routes({ [CONFIRM]: { status: 422, body: {} } });
    await flushPendingScreenshots();
    expect(sent("/desktop-tracking/me/screenshots/confirm")).toHaveLength(0);
    expect(await loadPendingScreenshots()).toEqual([]);
    endSession("sign-out");
    beginSession("demo:1");
    routes();
    await flushPendingScreenshots();
    expect(sent("/desktop-tracking/me/screenshots/confirm").map((r) => r.json)).toEqual([{ screenshots: [{ key: "shot-1", ...meta }] }]);
    expect(await loadPendingScreenshots()).toEqual([]);
  });

  test("entries added during a flush stay; two flushes at once confirm each key once", async () => {
    await queued(pending(2));
    routes({
      [CONFIRM]: async () => {
        await queued([{ ...meta, capturedAt: "2026-01-05T11:00:00.000Z", key: "late" }]);
        return { body: {} };
      },
    });
    await Promise.all([flushPendingScreenshots(), flushPendingScreenshots()]);
    const confirmed = sent("/desktop-tracking/me/screenshots/confirm").flatMap((r) => (r.json as { screenshots: { key: string }[] }).screenshots.map((x) => x.key));
    expect(confirmed).toEqual(["k0", "k1", "late"]);
    expect(await loadPendingScreenshots()).toEqual([]);
  });

  test("the list earlier versions stored goes to the outbox of the user who took it; entries that name nobody are dropped", async () => {
    const [mine, unowned, theirs] = pending(3);
    localStorage.setItem("pending_screenshot_confirms", JSON.stringify([{ ...mine, owner: "demo:1" }, unowned, { ...theirs, owner: "demo:2" }]));
    beginSession("demo:1");
    expect((await loadPendingScreenshots()).map((p) => p.key)).toEqual(["k0"]);
    expect(logLines()).toContain("[renderer] [Outbox] dropped 1 screenshot confirmations of an earlier version that name no user");
    expect(JSON.parse(localStorage.getItem("pending_screenshot_confirms")!)).toEqual([{ ...theirs, owner: "demo:2" }]);
    for (const text of ["{not json", '{"a":1}', "null"]) {
      localStorage.setItem("pending_screenshot_confirms", text);
      endSession("sign-out");
      beginSession("demo:3");
      expect(await loadPendingScreenshots()).toEqual([]);
      expect(localStorage.getItem("pending_screenshot_confirms")).toBeNull();
    }
  });
});
