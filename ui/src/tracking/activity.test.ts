import { fakeBridge, serve } from "../test/fakeBridge";
import { useIdleIntegrityStore } from "../stores/useIdleIntegrityStore";
import { hammingHex, isBrowserApp, startActivitySampling, startAppUsage, startPeriodicInputDetector } from "./activity";
import { beginSession, endSession } from "../lib/session";
import { queuedItems } from "./outbox";
import { QUEUING_FAKES, outboxSettled, signedIn } from "./testkit";

const MIN = 60000;
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
// Minute by minute, letting the outbox store each item and finish each upload on the way.
async function advanceQueuing(ms: number) {
  for (let left = ms; left > 0; left -= Math.min(left, MIN)) {
    await vi.advanceTimersByTimeAsync(Math.min(left, MIN));
    await outboxSettled();
  }
  await outboxSettled();
}
const verdict = () => useIdleIntegrityStore.getState();
const posted = (path: string) =>
  fakeBridge()
    .requests.filter((r) => r.path === path)
    .map((r) => r.json as Record<string, unknown[]>);

let stop: (() => void) | null = null;
let uploadStatus = 200;

beforeEach(() => {
  vi.useFakeTimers({ toFake: QUEUING_FAKES });
  signedIn();
  uploadStatus = 200;
  serve({
    "POST /desktop-tracking/me/activity-samples": () => ({ status: uploadStatus, body: {} }),
    "POST /desktop-tracking/me/app-usage": () => ({ status: uploadStatus, body: {} }),
  });
});

afterEach(async () => {
  stop?.();
  // the last uploads of a stopped loop finish here, not in the next test
  await outboxSettled();
});

test.each([
  ["ffffffffffffffff", "0000000000000000", 64],
  ["00000000000000ff", "000000000000000F", 4],
  ["0123456789abcdef", "0123456789ABCDEF", 0],
  ["0123456789abcde", "0123456789abcdef", null],
  ["0123456789abcdeg", "0123456789abcdef", null],
  [null, "0123456789abcdef", null],
])("hammingHex(%s, %s) = %s", (a, b, bits) => {
  expect(hammingHex(a, b)).toBe(bits);
});

test.each([
  ["Google Chrome", true],
  ["firefox-esr", true],
  ["File Archiver", true],
  ["Microsoft Edge", true],
  ["Terminal", false],
  ["Slack", false],
])("isBrowserApp(%s) = %s", (name, browser) => {
  expect(isBrowserApp(name)).toBe(browser);
});

describe("activity samples and the frozen screen", () => {
  let print: string | null = "00000000000000ff";
  let win: unknown = { app_name: "Editor", title: "notes.txt" };
  let idle: unknown = 2;
  beforeEach(() => {
    print = "00000000000000ff";
    win = { app_name: "Editor", title: "notes.txt" };
    idle = 2;
    fakeBridge()
      .on("screen_fingerprint", () => print)
      .on("get_active_window_info", () => win)
      .on("get_idle_time", () => idle);
  });

  test("five frozen samples in a row set the verdict, backdated to the first; a moving screen clears it", async () => {
    const t0 = Date.now();
    stop = startActivitySampling();
    await advance(4 * MIN);
    expect(verdict().syntheticSuspected).toBe(false);
    await advance(MIN);
    expect(verdict()).toMatchObject({ syntheticSuspected: true, reason: "frozen-screen", frozenSinceMs: t0 + MIN });
    print = "0000000000000f0f";
    await advance(MIN);
    expect(verdict()).toMatchObject({ syntheticSuspected: false, reason: null });
  });

  test.each([
    ["idle over a minute", () => (idle = 75)],
    ["no fingerprint", () => (print = null)],
    ["the window changes", () => (win = { app_name: "Editor", title: String(Date.now()) })],
    ["a changed screen (6 bits)", () => (print = print === "000000000000003f" ? "0000000000000000" : "000000000000003f")],
  ])("nothing is frozen with %s", async (_name, vary) => {
    stop = startActivitySampling();
    for (let i = 0; i < 8; i++) {
      vary();
      await advance(MIN);
    }
    expect(verdict().syntheticSuspected).toBe(false);
  });

  test("a snooze keeps the detector from judging", async () => {
    useIdleIntegrityStore.getState().snooze(Date.now() + 10 * MIN);
    stop = startActivitySampling();
    await advance(9 * MIN);
    expect(verdict().syntheticSuspected).toBe(false);
  });

  test("samples go up every 5 minutes; a failed upload keeps them; the stop sends the rest", async () => {
    win = null;
    idle = "x";
    stop = startActivitySampling();
    uploadStatus = 503;
    await advanceQueuing(5 * MIN);
    uploadStatus = 200;
    await advanceQueuing(5 * MIN);
    const bodies = posted("/desktop-tracking/me/activity-samples");
    expect(bodies.map((b) => b.samples.length)).toEqual([6, 11]);
    expect(bodies[1].samples[0]).toMatchObject({
      intervalSeconds: 60,
      idleSeconds: 0,
      appearedActive: true,
      screenChanged: true,
      windowChanged: true,
      activeApp: null,
    });
    await advanceQueuing(2 * MIN);
    stop();
    stop = null;
    await advanceQueuing(0);
    expect(posted("/desktop-tracking/me/activity-samples").at(-1)!.samples).toHaveLength(2);
  });
});

describe("the periodic-input detector", () => {
  // Input bursts at the given seconds; idle counts up from the last burst.
  function inputAt(bursts: number[]) {
    const t0 = Date.now();
    fakeBridge().on("get_idle_time", () => {
      const s = (Date.now() - t0) / 1000;
      const last = Math.max(...bursts.filter((b) => b <= s), -1000);
      return Math.floor(s - last);
    });
    return t0;
  }

  test("six bursts 60 s apart set the verdict, dated at the first of them", async () => {
    const t0 = inputAt([60, 120, 180, 240, 300, 360]);
    stop = startPeriodicInputDetector();
    await advance(359 * 1000);
    expect(verdict().syntheticSuspected).toBe(false);
    await advance(2000);
    expect(verdict()).toMatchObject({ syntheticSuspected: true, reason: "periodic-input", frozenSinceMs: t0 + 60000 });
  });

  test("an interval of 700 s resets it; irregular input never sets it", async () => {
    inputAt([60, 120, 180, 240, 940, 1000, 1060, 1120, 1180, 1240]);
    stop = startPeriodicInputDetector();
    await advance(1200 * 1000);
    expect(verdict().syntheticSuspected).toBe(false);
    await advance(50 * 1000);
    expect(verdict().syntheticSuspected).toBe(true);
    stop();
    stop = null;
    useIdleIntegrityStore.getState().clearSuspected();
    inputAt([60, 100, 180, 210, 300, 340, 420]);
    stop = startPeriodicInputDetector();
    await advance(500 * 1000);
    expect(verdict().syntheticSuspected).toBe(false);
  });

  test("its verdict is cleared when it stops", async () => {
    inputAt([60, 120, 180, 240, 300, 360]);
    stop = startPeriodicInputDetector();
    await advance(365 * 1000);
    stop();
    stop = null;
    expect(verdict().syntheticSuspected).toBe(false);
  });
});

describe("application usage", () => {
  test("a session that ends before the loop stops (an expiry) files the closing segment under the user it was recorded for", async () => {
    beginSession("demo:1");
    fakeBridge().on("get_active_window_info", () => ({ app_name: "Terminal", title: "" }));
    stop = startAppUsage();
    await advanceQueuing(12000);
    endSession("expiry");
    stop();
    stop = null;
    await outboxSettled();
    expect((await queuedItems<{ appName: string }>("segments", "demo:1")).map((e) => e.item.appName)).toEqual(["Terminal"]);
    expect(await queuedItems("segments", "")).toEqual([]);
  });

  test("segments fall on poll times, the 30-minute split and the stop; a window in front between two polls leaves none", async () => {
    let win: unknown = { app_name: "Firefox", title: "Docs" };
    fakeBridge().on("get_active_window_info", () => win);
    const t0 = Date.now();
    stop = startAppUsage();
    await advanceQueuing(12000);
    win = { app_name: "", title: null };
    await advanceQueuing(3000);
    win = null;
    await advanceQueuing(5000);
    win = { app_name: "Terminal", title: "" };
    await advanceQueuing(6000);
    // in front from 26 s to 28 s only, between the polls at 25 s and 30 s
    win = { app_name: "Flash", title: "popup" };
    await advanceQueuing(2000);
    win = { app_name: "Terminal", title: "" };
    await advanceQueuing(30 * MIN - 28000);
    const [upload] = posted("/desktop-tracking/me/app-usage");
    const at = (ms: number) => new Date(t0 + ms).toISOString();
    // each with a key of its own, given when it was queued
    const key = expect.stringMatching(/^[0-9a-f-]{36}$/);
    expect(upload.segments).toEqual([
      { appName: "Firefox", windowTitle: "Docs", isBrowser: true, startedAt: at(0), endedAt: at(15000), durationSeconds: 15, idempotencyKey: key },
      { appName: "Unknown", windowTitle: "", isBrowser: false, startedAt: at(15000), endedAt: at(25000), durationSeconds: 10, idempotencyKey: key },
      { appName: "Terminal", windowTitle: "", isBrowser: false, startedAt: at(25000), endedAt: at(30 * MIN), durationSeconds: 30 * 60 - 25, idempotencyKey: key },
    ]);
    expect(new Set((upload.segments as { idempotencyKey: string }[]).map((g) => g.idempotencyKey)).size).toBe(3);
    await advanceQueuing(60000);
    stop();
    stop = null;
    await advanceQueuing(0);
    const last = posted("/desktop-tracking/me/app-usage").at(-1)!.segments;
    expect(last).toEqual([expect.objectContaining({ appName: "Terminal", startedAt: new Date(t0 + 30 * MIN).toISOString(), durationSeconds: 60 })]);
  });
});
