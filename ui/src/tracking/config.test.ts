import { fakeBridge, paths, serve, settle } from "../test/fakeBridge";
import { removeTokens } from "../api/tokens";
import { useAppGateStore } from "../stores/useAppGateStore";
import { DEFAULT_DESKTOP_CONFIG, normalizeConfig, useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { signedIn } from "./testkit";

const store = () => useDesktopConfigStore.getState();
const reads = () => paths().filter((p) => p === "GET /desktop-tracking/me/config").length;

describe("normalising the configuration", () => {
  test.each([
    ["interval as text with blanks", { screenshot: { intervalSeconds: "\n120" } }, { screenshot: { enabled: false, intervalSeconds: 120 } }],
    ["interval 0", { screenshot: { enabled: true, intervalSeconds: 0 } }, { screenshot: { enabled: true, intervalSeconds: 300 } }],
    ["interval not a number", { screenshot: { intervalSeconds: "soon" } }, { screenshot: { enabled: false, intervalSeconds: 300 } }],
    ["flags only when exactly true", { screenshot: { enabled: "true" }, appUsage: { enabled: 1 }, idleIntegrity: { enabled: true } }, { appUsage: { enabled: false }, idleIntegrity: { enabled: true } }],
    ["clock-in off only when exactly false", { clockInEnabled: 0 }, { clockInEnabled: true }],
    ["clock-in off", { clockInEnabled: false }, { clockInEnabled: false }],
    ["blocked domains trimmed and lower-cased", { blockedDomains: ["  Example.COM ", "", "  ", 7, null, "news.test"] }, { blockedDomains: ["example.com", "news.test"] }],
    ["blocked apps trimmed, case kept", { blockedApps: [" Steam ", {}, "Discord"] }, { blockedApps: ["Steam", "Discord"] }],
    ["lists that are no lists", { blockedApps: "Steam", blockedDomains: { a: 1 } }, { blockedApps: [], blockedDomains: [] }],
    ["no object at all", null, DEFAULT_DESKTOP_CONFIG],
    ["sections of the wrong type", { screenshot: [1, 2], appUsage: "yes" }, DEFAULT_DESKTOP_CONFIG],
  ])("%s", (_name, data, expected) => {
    expect(normalizeConfig(data)).toMatchObject(expected);
  });
});

describe("reading the configuration", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    signedIn();
  });

  test("a success stores it, marks it loaded and lifts the wrong-app gate", async () => {
    useAppGateStore.getState().setBlocked({}, "wrong app");
    serve({ "GET /desktop-tracking/me/config": { body: { data: { screenshot: { enabled: true, intervalSeconds: 60 } } } } });
    await store().fetchConfig();
    expect(store()).toMatchObject({ loaded: true, config: { screenshot: { enabled: true, intervalSeconds: 60 } } });
    expect(useAppGateStore.getState().blocked).toBe(false);
  });

  test("a 503 keeps the defaults, marks loaded and retries after 30, 60, 120, 240 s, then every 300 s", async () => {
    serve({ "GET /desktop-tracking/me/config": { status: 503, body: {} } });
    await store().fetchConfig();
    expect(store()).toMatchObject({ loaded: true, config: DEFAULT_DESKTOP_CONFIG });
    const seen: number[] = [];
    let t = 0;
    for (const gap of [30, 60, 120, 240, 300, 300]) {
      await vi.advanceTimersByTimeAsync((gap - 1) * 1000);
      expect(reads()).toBe(seen.length + 1);
      await vi.advanceTimersByTimeAsync(1000);
      t += gap;
      seen.push(t);
      expect(reads()).toBe(seen.length + 1);
    }
  });

  test.each([
    [404, false],
    [401, false],
    [422, false],
    [408, true],
    [429, true],
    [500, true],
  ])("status %i retried: %s", async (status, retried) => {
    serve({ "GET /desktop-tracking/me/config": { status, body: {} } });
    await store().fetchConfig();
    await vi.advanceTimersByTimeAsync(31000);
    expect(reads() > 1).toBe(retried);
  });

  test("a network failure is retried; the last good configuration stays", async () => {
    let fail = false;
    serve({
      "GET /desktop-tracking/me/config": () => {
        if (fail) throw "connection refused";
        return { body: { data: { appUsage: { enabled: true } } } };
      },
    });
    await store().fetchConfig();
    fail = true;
    await store().fetchConfig();
    expect(store().config.appUsage.enabled).toBe(true);
    fail = false;
    await vi.advanceTimersByTimeAsync(30000);
    expect(reads()).toBe(3);
  });

  test("a retry without a stored token does nothing and starts the ladder again", async () => {
    serve({ "GET /desktop-tracking/me/config": { status: 503, body: {} } });
    await store().fetchConfig();
    await vi.advanceTimersByTimeAsync(30000);
    await vi.advanceTimersByTimeAsync(60000);
    expect(reads()).toBe(3);
    removeTokens();
    await vi.advanceTimersByTimeAsync(120000);
    expect(reads()).toBe(3);
    signedIn();
    await store().fetchConfig();
    await vi.advanceTimersByTimeAsync(30000);
    expect(reads()).toBe(5);
  });

  test("a read that finishes after a reset is ignored, and the reset cancels a pending retry", async () => {
    let answer: (a: { status: number; body: unknown }) => void = () => {};
    serve({ "GET /desktop-tracking/me/config": () => new Promise((r) => (answer = r)) });
    const pending = store().fetchConfig();
    await settle();
    store().resetConfig();
    answer({ status: 200, body: { data: { clockInEnabled: false } } });
    await pending;
    expect(store()).toMatchObject({ loaded: false, config: DEFAULT_DESKTOP_CONFIG });
    serve({ "GET /desktop-tracking/me/config": { status: 503, body: {} } });
    await store().fetchConfig();
    store().resetConfig();
    await vi.advanceTimersByTimeAsync(600000);
    expect(reads()).toBe(2);
    expect(fakeBridge().requests).toHaveLength(2);
  });
});
