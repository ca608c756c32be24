import { fakeBridge, serve } from "../test/fakeBridge";
import { useClockStore } from "../stores/useClockStore";
import { DEFAULT_DESKTOP_CONFIG, useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { startTrackingMonitors } from "./monitors";
import { clockedIn, signedIn } from "./testkit";

test("the loops run only while clocked in with their flag on; a new interval restarts the captures", async () => {
  vi.useFakeTimers();
  signedIn();
  serve({});
  fakeBridge()
    .on("get_idle_time", () => 1)
    .on("get_active_window_info", () => ({ app_name: "Editor", title: "x" }))
    .on("screen_fingerprint", () => "0000000000000000")
    .on("capture_screenshot", () => null);
  const calls = (name: string) => fakeBridge().native(name).length;
  const sensing = () => ["get_idle_time", "get_active_window_info", "screen_fingerprint", "capture_screenshot"].map(calls);
  const stop = startTrackingMonitors();
  useDesktopConfigStore.setState({
    config: { ...DEFAULT_DESKTOP_CONFIG, screenshot: { enabled: true, intervalSeconds: 60 }, appUsage: { enabled: true }, idleIntegrity: { enabled: true } },
  });
  await vi.advanceTimersByTimeAsync(120000);
  expect(sensing()).toEqual([0, 0, 0, 0]);
  clockedIn();
  await vi.advanceTimersByTimeAsync(0);
  expect(calls("screen_fingerprint")).toBe(1);
  await vi.advanceTimersByTimeAsync(60000);
  expect(calls("capture_screenshot")).toBe(2);
  useDesktopConfigStore.setState({ config: { ...useDesktopConfigStore.getState().config, screenshot: { enabled: true, intervalSeconds: 600 } } });
  await vi.advanceTimersByTimeAsync(3000);
  expect(calls("capture_screenshot")).toBe(3);
  await vi.advanceTimersByTimeAsync(120000);
  expect(calls("capture_screenshot")).toBe(3);
  useClockStore.setState({ isClockedIn: false });
  const before = sensing();
  await vi.advanceTimersByTimeAsync(3600000);
  expect(sensing()).toEqual(before);
  stop();
});
