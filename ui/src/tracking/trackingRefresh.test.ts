import { fakeBridge, paths, serve } from "../test/fakeBridge";
import { useClockStore } from "../stores/useClockStore";
import { DEFAULT_INACTIVITY_POLICY, useInactivityStore } from "../stores/useInactivityStore";
import { startTrackingRefresh } from "./trackingRefresh";
import { signedIn } from "./testkit";

const count = (p: string) => paths().filter((x) => x === p).length;
const CONFIG = "GET /desktop-tracking/me/config";
const POLICY = "GET /desktop-inactivity/me/policy";
const PERIODS = "POST /desktop-inactivity/me/periods";

test("reads at mount, at each change of the clocked-in state, every 15 minutes, when visible and on config_refresh", async () => {
  vi.useFakeTimers();
  signedIn();
  fakeBridge()
    .on("plugin:http|stream_open", () => ({ status: 200, statusText: "", headers: {} }))
    .on("plugin:http|stream_abort", () => null);
  serve({
    [CONFIG]: { body: { data: {} } },
    [POLICY]: { body: { data: { inactivity: { enabled: true } } } },
    [PERIODS]: { body: { data: {} } },
  });
  const streamId = () => fakeBridge().native("plugin:http|stream_open").at(-1)!.args!.streamId;
  // the service's heartbeat: a stream that carries nothing is opened again
  const heartbeat = setInterval(() => fakeBridge().emit("shell://http-chunk", { streamId: streamId(), text: ": ping\n\n" }), 15000);
  const stop = startTrackingRefresh();
  await vi.advanceTimersByTimeAsync(0);
  expect([count(CONFIG), count(POLICY)]).toEqual([1, 1]);
  await vi.advanceTimersByTimeAsync(10 * 60000);
  useClockStore.setState({ isClockedIn: true });
  await vi.advanceTimersByTimeAsync(0);
  expect([count(CONFIG), count(POLICY)]).toEqual([2, 2]);
  // the 15-minute timer started again at the change
  useInactivityStore.setState({ queue: [{ startedAt: "2026-01-05T10:00:00.000Z", endedAt: "2026-01-05T10:30:00.000Z" }] });
  await vi.advanceTimersByTimeAsync(14 * 60000);
  expect(count(CONFIG)).toBe(2);
  await vi.advanceTimersByTimeAsync(60000);
  expect([count(CONFIG), count(POLICY), count(PERIODS)]).toEqual([3, 3, 1]);
  document.dispatchEvent(new Event("visibilitychange"));
  await vi.advanceTimersByTimeAsync(0);
  expect(count(CONFIG)).toBe(4);
  fakeBridge().emit("shell://http-chunk", { streamId: streamId(), text: "event: config_refresh\ndata: {}\n\n" });
  await vi.advanceTimersByTimeAsync(0);
  expect(count(CONFIG)).toBe(5);
  stop();
  clearInterval(heartbeat);
  await vi.advanceTimersByTimeAsync(60 * 60000);
  expect(count(CONFIG)).toBe(5);
  expect(useInactivityStore.getState().policy).toEqual({ ...DEFAULT_INACTIVITY_POLICY, enabled: true });
});
