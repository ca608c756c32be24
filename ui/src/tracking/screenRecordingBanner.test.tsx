import { act, fireEvent, render, screen } from "@testing-library/react";
import { fakeBridge, TEST_SETTINGS } from "../test/fakeBridge";
import { useClockStore } from "../stores/useClockStore";
import { normalizeConfig, useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { ScreenRecordingBanner } from "./ScreenRecordingBanner";

const TITLE = "Screen Recording permission needed";
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const prompts = () =>
  fakeBridge()
    .native("has_screen_recording_permission")
    .map((c) => c.args?.prompt);

function configure(screenshots: boolean, appUsage = false) {
  act(() =>
    useDesktopConfigStore.setState({
      config: normalizeConfig({ screenshot: { enabled: screenshots }, appUsage: { enabled: appUsage } }),
      loaded: true,
    }),
  );
}

// The permission as the native side answers it: `granted` without a prompt, and what a prompt grants.
function permission(granted: boolean, promptGrants = false) {
  let now = granted;
  fakeBridge().on("has_screen_recording_permission", (args) => {
    if (args?.prompt === true && promptGrants) now = true;
    return now;
  });
}

afterEach(() => {
  TEST_SETTINGS.platform = "linux";
});

describe("when the banner shows", () => {
  test.each([
    ["Linux, screenshots, no permission", "linux", true, false, false, true],
    ["Linux, screenshots, permitted", "linux", true, false, true, false],
    ["Linux, no screenshots", "linux", false, false, false, false],
    ["Linux, app usage alone needs no permission", "linux", false, true, false, false],
    ["macOS, app usage alone, no permission", "macos", false, true, false, true],
    ["another system", "windows", true, true, false, false],
  ])("%s", async (_name, platform, screenshots, appUsage, granted, shown) => {
    TEST_SETTINGS.platform = platform;
    permission(granted);
    configure(screenshots, appUsage);
    render(<ScreenRecordingBanner />);
    await settle();
    expect(screen.queryByRole("region", { name: TITLE }) !== null).toBe(shown);
  });

  test("a missing permission command counts as permitted", async () => {
    configure(true);
    render(<ScreenRecordingBanner />);
    await settle();
    expect(screen.queryByRole("region", { name: TITLE })).toBeNull();
  });
});

describe("asking", () => {
  test("once by itself: a refusal shows the banner, and a later check asks no more", async () => {
    permission(false);
    configure(true);
    render(<ScreenRecordingBanner />);
    await settle();
    expect(prompts()).toEqual([false, true, false]);
    expect(screen.getByText(/Your desktop asks before an app may take them/)).toBeTruthy();
    // Linux has no settings page to open and needs no restart.
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Grant Permission"]);

    act(() => useClockStore.setState({ isClockedIn: true }));
    await settle();
    expect(prompts()).toEqual([false, true, false, false]);
  });

  test("the button asks again and hides the banner once granted", async () => {
    permission(false);
    configure(true);
    render(<ScreenRecordingBanner />);
    await settle();

    let answer: (value: boolean) => void = () => {};
    fakeBridge().on("has_screen_recording_permission", (args) => (args?.prompt ? new Promise<boolean>((resolve) => (answer = resolve)) : true));
    fireEvent.click(screen.getByRole("button", { name: "Grant Permission" }));
    await settle();
    expect(screen.getByRole("button", { name: "Checking…" })).toHaveProperty("disabled", true);
    answer(true);
    await settle();
    expect(prompts().slice(3)).toEqual([true, false]);
    expect(screen.queryByRole("region", { name: TITLE })).toBeNull();
  });

  test("a desktop that gives no screenshots at all says why, and the button checks again", async () => {
    let why: string | null = "GNOME Shell 48 refused the Pelmo HR Desktop extension as out of date";
    permission(false);
    fakeBridge().on("plugin:desktop|gaps", () => ({ activeWindow: why, screenshots: why }));
    configure(true);
    render(<ScreenRecordingBanner />);
    await settle();
    expect(screen.getByText("Screenshots cannot be taken on this desktop: GNOME Shell 48 refused the Pelmo HR Desktop extension as out of date.")).toBeTruthy();

    why = null;
    fireEvent.click(screen.getByRole("button", { name: "Grant Permission" }));
    await settle();
    expect(screen.getByText(/Your desktop asks before an app may take them/)).toBeTruthy();
  });

  test("the desktop is asked what it keeps back even with screenshots off, so that the app logs it", async () => {
    fakeBridge().on("plugin:desktop|gaps", () => ({ activeWindow: "KWin did not load Pelmo HR Desktop's window script", screenshots: null }));
    configure(false);
    render(<ScreenRecordingBanner />);
    await settle();
    expect(fakeBridge().native("plugin:desktop|gaps")).toHaveLength(1);
    expect(screen.queryByRole("region", { name: TITLE })).toBeNull();
  });

  test("on macOS the banner also opens the settings and restarts the app", async () => {
    TEST_SETTINGS.platform = "macos";
    permission(false);
    fakeBridge()
      .on("plugin:opener|open_url", () => null)
      .on("restart_app", () => null);
    configure(true);
    render(<ScreenRecordingBanner />);
    await settle();
    expect(screen.getByText(/macOS requires the Screen Recording permission/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    fireEvent.click(screen.getByRole("button", { name: "Restart App" }));
    await settle();
    expect(fakeBridge().native("plugin:opener|open_url")[0]?.args?.url).toBe("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
    expect(fakeBridge().native("restart_app")).toHaveLength(1);
  });
});
