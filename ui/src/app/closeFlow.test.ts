import { DEFAULT_TIMEOUT_MS } from "../api/transport";
import { fakeBridge, serve } from "../test/fakeBridge";
import { useClockStore } from "../stores/useClockStore";
import { startAppUsage } from "../tracking/activity";
import { QUEUING_FAKES, outboxSettled, signedIn } from "../tracking/testkit";
import { clockOutAndClose, resetCloseFlow } from "./closeFlow";

const destroyed = () => fakeBridge().native("plugin:window|destroy").length;

// An upload that is never answered ends with the client's time limit.
afterEach(() => vi.advanceTimersByTimeAsync(DEFAULT_TIMEOUT_MS + 1000));

// The usage collected since the last upload goes out as the clock-out stops the loop; the window
// closes once it is answered, or after 3 s, and at once when there is nothing to send.
test.each([
  ["answered after 1.5 s", 60, 1500, 1500],
  ["never answered", 60, null, 3000],
  ["nothing collected", 0, 1500, 0],
])("closing after a clock-out waits for the last usage upload: %s", async (_case, collectForS, answerAfterMs, closedAtMs) => {
  vi.useFakeTimers({ toFake: QUEUING_FAKES });
  signedIn();
  resetCloseFlow();
  fakeBridge().on("plugin:window|destroy", () => null);
  fakeBridge().on("get_active_window_info", () => ({ app_name: "Editor", title: "notes.txt" }));
  serve({
    "POST /desktop-tracking/me/app-usage": () => (answerAfterMs === null ? new Promise(() => {}) : new Promise((done) => setTimeout(() => done({ body: {} }), answerAfterMs))),
  });
  const stopUsage = startAppUsage();
  await vi.advanceTimersByTimeAsync(collectForS * 1000 || 1);
  // What the clocked-out state does to the tracking loops, without a service round trip.
  const clockOut = vi.fn(async () => {
    stopUsage();
    return true;
  });
  useClockStore.setState({ clockOut });

  void clockOutAndClose();
  // the last segment goes through the outbox first
  await outboxSettled();
  const sent = fakeBridge().requests.filter((r) => r.path === "/desktop-tracking/me/app-usage").length;
  expect(sent).toBe(collectForS > 0 ? 1 : 0);
  if (closedAtMs > 0) {
    await vi.advanceTimersByTimeAsync(closedAtMs - 10);
    expect(destroyed()).toBe(0);
  }
  await vi.advanceTimersByTimeAsync(20);
  // and the accepted segment leaves the outbox before the window goes
  await outboxSettled();
  expect(destroyed()).toBe(1);
});
