import { act, fireEvent, render, screen } from "@testing-library/react";
import { setTokens } from "../../api/tokens";
import { useClockStore } from "../../stores/useClockStore";
import { useWindowModeStore } from "../../stores/useWindowModeStore";
import { TEST_SETTINGS, fakeBridge, jwtWithExp, serve, settle } from "../../test/fakeBridge";
import { UpdateBanner } from "./UpdateBanner";
import { UpdateGate } from "./UpdateGate";
import { normaliseDownloadUrl, resetRunningVersion } from "./updateLogic";
import { LAST_UPDATE_CHECK, runBannerCheck, useUpdateBannerStore, useUpdateGateStore } from "./useUpdateStores";

const ORIGIN = "http://service.test";

beforeEach(() => {
  setTokens(jwtWithExp(Math.floor(Date.now() / 1000) + 3600), "r1");
  resetRunningVersion();
  useUpdateGateStore.setState({ answer: null, runningVersion: null, installing: false, error: null, installFailed: false });
  useUpdateBannerStore.setState({ update: null, dismissed: false, checking: false, upToDate: false, installing: false, checkFailed: false });
  fakeBridge().on("plugin:app|info", () => ({ version: "1.0.20" }));
});

afterEach(() => {
  TEST_SETTINGS.platform = "linux";
});

test.each([
  ["", `${ORIGIN}/velqo-app`],
  ["   ", `${ORIGIN}/velqo-app`],
  ["HTTPS://cdn.test/app.deb", "HTTPS://cdn.test/app.deb"],
  ["/downloads/app.deb", `${ORIGIN}/downloads/app.deb`],
  ["downloads/app.deb", `${ORIGIN}/downloads/app.deb`],
])("download URL %j opens %s", (given, expected) => {
  expect(normaliseDownloadUrl(given)).toBe(expected);
});

test("a clock-in refused for the version shows the gate, its text and version line, and holds the window", async () => {
  serve({
    "GET /velqo-app/check-update": { body: { force_update: false } },
    "POST /attendance/me/clock-in": {
      status: 426,
      body: { code: "DESKTOP_UPDATE_REQUIRED", details: { currentVersion: "1.0.20", minVersion: "1.1.0" } },
    },
    "GET /attendance/me/today": { body: { data: null } },
  });
  render(<UpdateGate />);
  await act(() =>
    useClockStore
      .getState()
      .clockIn()
      .catch(() => {}),
  );
  await act(() => settle());
  expect(screen.getByText("Update Required")).toBeTruthy();
  expect(screen.getByText("This version is no longer supported. Update to 1.1.0 or later to clock in.")).toBeTruthy();
  expect(screen.getByText("v1.0.20 → v1.1.0")).toBeTruthy();
  expect(useWindowModeStore.getState().locks).toContain("force-update");
  const check = fakeBridge().requests.find((r) => r.path === "/velqo-app/check-update")!;
  expect(check.query.get("version")).toBe("1.0.20");
});

test("the service's forced update: notes, and with no shell update the relative download page opens", async () => {
  serve({
    "GET /velqo-app/check-update": {
      body: { force_update: true, latest_version: "2.0.0", download_url: "get/linux", notes: "Line one\nLine two" },
    },
  });
  fakeBridge()
    .on("plugin:updater|check", () => null)
    .on("plugin:opener|open_url", () => null);
  render(<UpdateGate />);
  await act(() => settle());
  expect(screen.getByText("v1.0.20 → v2.0.0")).toBeTruthy();
  expect(screen.getByText(/Line one\s+Line two/)).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Update Now" }));
  await act(() => settle());
  expect(fakeBridge().native("plugin:opener|open_url")[0].args).toEqual({ url: `${ORIGIN}/get/linux` });
});

test("on macOS, with both openers failing, the gate says where to go", async () => {
  TEST_SETTINGS.platform = "macos";
  serve({ "GET /velqo-app/check-update": { body: { force_update: true, download_url: "" } } });
  fakeBridge()
    .on("plugin:opener|open_url", () => {
      throw new Error("no opener");
    })
    .on("open_external_url", () => {
      throw new Error("no browser");
    });
  render(<UpdateGate />);
  await act(() => settle());
  fireEvent.click(screen.getByRole("button", { name: "Download Update" }));
  await act(() => settle());
  expect(screen.getByRole("alert").textContent).toBe(`Could not open the download page. Visit ${ORIGIN}/velqo-app`);
  expect(fakeBridge().native("open_external_url")[0].args).toEqual({ url: `${ORIGIN}/velqo-app` });
  expect(console.warn).toHaveBeenCalledWith("[openExternal] opener plugin failed, falling back:", expect.anything());
});

test("a failed install offers the download page and another try; the gate stays until one works", async () => {
  serve({ "GET /velqo-app/check-update": { body: { force_update: true, download_url: "/get/linux" } } });
  let installs = 0;
  fakeBridge()
    .on("plugin:updater|check", () => ({ version: "2.0.0", notes: "", date: "" }))
    .on("plugin:updater|download_and_install", () => {
      if (++installs === 1) throw new Error("bad signature");
      return null;
    })
    .on("plugin:opener|open_url", () => null)
    .on("restart_app", () => null);
  render(<UpdateGate />);
  await act(() => settle());
  fireEvent.click(screen.getByRole("button", { name: "Update Now" }));
  await act(() => settle());
  expect(screen.getByRole("alert").textContent).toBe("Update failed. Please download the latest version manually.");
  expect(fakeBridge().native("restart_app")).toHaveLength(0);
  fireEvent.click(screen.getByRole("button", { name: "Open download page" }));
  await act(() => settle());
  expect(fakeBridge().native("plugin:opener|open_url")[0].args).toEqual({ url: `${ORIGIN}/get/linux` });
  fireEvent.click(screen.getByRole("button", { name: "Try again" }));
  await act(() => settle());
  expect(screen.queryByRole("alert")).toBeNull();
  expect(fakeBridge().native("restart_app")).toHaveLength(1);
});

describe("the banner", () => {
  test("a check that throws leaves lastUpdateCheck alone, so the next showing checks again", async () => {
    fakeBridge().on("plugin:updater|check", () => {
      throw new Error("offline");
    });
    const view = render(<UpdateBanner />);
    await act(() => settle());
    expect(localStorage.getItem(LAST_UPDATE_CHECK)).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Update check failed:", expect.anything());
    view.unmount();
    render(<UpdateBanner />);
    await act(() => settle());
    expect(fakeBridge().native("plugin:updater|check")).toHaveLength(2);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("a check the user asked for that fails says so until the next check", async () => {
    let offline = true;
    fakeBridge().on("plugin:updater|check", () => {
      if (offline) throw new Error("offline");
      return null;
    });
    render(<UpdateBanner />);
    await act(() => settle());
    expect(screen.queryByRole("alert")).toBeNull();
    await act(() => runBannerCheck(true));
    expect(screen.getByRole("alert").textContent).toBe("Couldn't check for updates. Check your connection and try again.");
    offline = false;
    await act(() => runBannerCheck(true));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("You're on the latest version")).toBeTruthy();
  });

  test("within 24 hours of the last check a showing does not check; an update found installs and restarts", async () => {
    localStorage.setItem(LAST_UPDATE_CHECK, String(Date.now() - 3600_000));
    fakeBridge()
      .on("plugin:updater|check", () => ({ version: "1.2.0", notes: "", date: "" }))
      .on("plugin:updater|download_and_install", () => null)
      .on("restart_app", () => null);
    const view = render(<UpdateBanner />);
    await act(() => settle());
    expect(fakeBridge().native("plugin:updater|check")).toHaveLength(0);
    localStorage.setItem(LAST_UPDATE_CHECK, String(Date.now() - 25 * 3600_000));
    view.unmount();
    render(<UpdateBanner />);
    await act(() => settle());
    expect(screen.getByText("Update Available")).toBeTruthy();
    expect(screen.getByText("v1.2.0", { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Update Now" }));
    await act(() => settle());
    expect(
      fakeBridge()
        .native()
        .map((c) => c.name)
        .filter((n) => n.includes("updater|download") || n === "restart_app"),
    ).toEqual(["plugin:updater|download_and_install", "restart_app"]);
  });
});
