import { act, fireEvent, render, screen } from "@testing-library/react";
import { fakeBridge, serve, TEST_SETTINGS } from "../test/fakeBridge";
import { useClockStore } from "../stores/useClockStore";
import { normalizeConfig, useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { useWindowModeStore } from "../stores/useWindowModeStore";
import { signedIn } from "../tracking/testkit";
import { normaliseDomains } from "./domains";
import { matchBlockedApp } from "./matchBlockedApp";
import { PolicyRoot } from "./PolicyRoot";
import { HELPER_INSTALL_KEY } from "./helperInstall";
import { useBlockedAppStore } from "./useBlockedAppStore";
import { macAdminGateBlocks, useHelperGateStore } from "./useHelperGateStore";

const advance = (s: number) => act(() => vi.advanceTimersByTimeAsync(s * 1000));
const violations = () =>
  fakeBridge()
    .requests.filter((r) => r.path === "/desktop-tracking/me/violations")
    .map((r) => r.json as Record<string, unknown>);
const calls = (name: string) =>
  fakeBridge()
    .native(name)
    .map((c) => c.args);

function setLists(blockedApps: unknown[], blockedDomains: unknown[] = []) {
  act(() => useDesktopConfigStore.setState({ config: normalizeConfig({ blockedApps, blockedDomains }), loaded: true }));
}

describe("normaliseDomains", () => {
  test.each([
    ["one domain however it is written", ["https://www.Example.com/path?q=1", "example.com:8080", "EXAMPLE.COM", "localhost", "exa mple.com", "http://example.com"], ["example.com"]],
    ["blanks, non-texts and missing entries dropped", ["", "   ", null, undefined, 42, {}, "a.io"], ["a.io"]],
    ["sorted by character, distinct", ["b.com", "B.com", "a.com", "Z.org"], ["a.com", "b.com", "z.org"]],
    ["query before a path, www. once only", ["www.www.x.com", "y.com?z=/a"], ["www.x.com", "y.com"]],
    ["regex-like text is plain text", ["(.*).com", "a+b.net"], ["(.*).com", "a+b.net"]],
  ])("%s", (_name, input, expected) => {
    expect(normaliseDomains(input)).toEqual(expected);
  });

  test("a huge entry is handled like any other", () => {
    expect(normaliseDomains(["x".repeat(100000) + ".com", "x".repeat(5000)])).toEqual(["x".repeat(100000) + ".com"]);
  });
});

describe("matchBlockedApp", () => {
  test.each([
    ["entry with .app matches the bare name", "Slack", ["Slack.app"], "", "Slack.app"],
    ["entry with .app matches the process path", "", ["Slack.app"], "/Applications/Slack.app/", "Slack.app"],
    ["bare entry matches the path's last part with an ending", "x", ["steam"], "C:\\Games\\Steam.exe", "steam"],
    ["containment: chrome in Google Chrome", "Google Chrome", ["chrome"], "", "chrome"],
    ["containment: note in OneNote", "OneNote", ["note"], "", "note"],
    ["the first matching entry wins", "Google Chrome", ["firefox", "google", "chrome"], "", "google"],
    ["entry kept as written", "steam", ["  STEAM.EXE "], "", "  STEAM.EXE "],
    ["no match", "Terminal", ["chrome", "slack"], "/usr/bin/gnome-terminal", null],
    ["no candidates", "  ", ["chrome"], "///", null],
    ["blank and non-text entries skipped", "code", ["", "  ", 7, null, "code"], "", "code"],
    ["an entry that is only an ending blocks nothing", "Terminal", [".exe", ".APP"], "/usr/bin/bash", null],
    ["regex-like entries are plain text", "a.b", ["(.*)", "a.b"], "", "a.b"],
  ])("%s", (_name, app, list, path, expected) => {
    expect(matchBlockedApp(app, list as unknown[], path)).toBe(expected);
  });
});

describe("helper gate off macOS", () => {
  test("available without asking; the approval request does nothing", async () => {
    expect(await useHelperGateStore.getState().checkHelper()).toBe(true);
    await useHelperGateStore.getState().requestAdminAccess();
    expect(useHelperGateStore.getState()).toMatchObject({ available: true, checking: false, installing: false });
    expect(fakeBridge().native()).toEqual([]);
    expect(macAdminGateBlocks(false)).toBe(false);
  });
});

describe("helper gate on macOS", () => {
  beforeEach(() => {
    TEST_SETTINGS.platform = "macos";
  });
  afterEach(() => {
    TEST_SETTINGS.platform = "linux";
  });

  test.each([
    ["installed", () => true, true],
    ["not installed", () => false, false],
    [
      "status fails",
      () => {
        throw "helper gone";
      },
      null,
    ],
  ])("%s", async (_name, status, expected) => {
    fakeBridge().on("privileged_helper_status", status);
    expect(await useHelperGateStore.getState().checkHelper()).toBe(expected);
    expect(useHelperGateStore.getState()).toMatchObject({ available: expected, checking: false });
    expect(macAdminGateBlocks(expected)).toBe(expected === false);
  });

  test("the approval request installs, then reads the status again", async () => {
    let installed = false;
    fakeBridge()
      .on("privileged_helper_status", () => installed)
      .on("install_privileged_helper", () => {
        installed = true;
        return null;
      });
    await useHelperGateStore.getState().requestAdminAccess();
    expect(
      fakeBridge()
        .native()
        .map((c) => c.name),
    ).toEqual(["install_privileged_helper", "privileged_helper_status"]);
    expect(useHelperGateStore.getState()).toMatchObject({ available: true, installing: false });
  });
});

describe("blocking monitors", () => {
  let hostsBlock: string[] | null;
  let front: Record<string, unknown> | null;
  let helperInstalled: boolean | null;

  beforeEach(() => {
    vi.useFakeTimers();
    signedIn();
    hostsBlock = [];
    front = null;
    helperInstalled = true;
    serve({ "POST /desktop-tracking/me/violations": { body: { success: true, data: {} } } });
    fakeBridge()
      .on("read_hosts_block", () => {
        if (!hostsBlock) throw "helper unreachable";
        return hostsBlock;
      })
      .on("write_hosts_block", () => null) // a write that never takes effect
      .on("get_active_window_info", () => {
        if (!front) throw "no window";
        return front;
      })
      .on("terminate_process", () => null)
      .on("bring_to_front", () => null)
      .on("privileged_helper_status", () => {
        if (helperInstalled === null) throw "no helper";
        return helperInstalled;
      })
      .on("install_privileged_helper", () => null);
  });

  const mount = async () => {
    const view = render(<PolicyRoot />);
    await advance(0);
    return view;
  };

  describe("hosts block", () => {
    test("follows the list: same list not rewritten, a changed one at once, a repeat after 10 minutes", async () => {
      await mount();
      expect(calls("write_hosts_block")).toEqual([]); // empty list, empty block

      setLists([], ["https://www.b.com/x", "a.com"]);
      await advance(0);
      expect(calls("write_hosts_block")).toEqual([{ domains: ["a.com", "b.com"] }]);

      setLists([], ["a.com", "b.com"]); // the write did not take effect, same list again
      await advance(0);
      expect(calls("write_hosts_block")).toHaveLength(1);

      setLists([], ["c.com"]);
      await advance(0);
      expect(calls("write_hosts_block")).toEqual([{ domains: ["a.com", "b.com"] }, { domains: ["c.com"] }]);

      await advance(601);
      setLists([], ["b.com", "a.com"]);
      await advance(0);
      expect(calls("write_hosts_block")).toHaveLength(3);
    });

    test("a block already right is left alone; an empty list empties a full block", async () => {
      hostsBlock = ["b.com", "a.com"];
      await mount();
      expect(calls("write_hosts_block")).toEqual([{ domains: [] }]);
      setLists([], ["a.com", "B.com"]);
      await advance(0);
      expect(calls("write_hosts_block")).toHaveLength(1);
    });

    test("a failed read skips the sync", async () => {
      hostsBlock = null;
      await mount();
      setLists([], ["a.com"]);
      await advance(0);
      expect(calls("read_hosts_block")).toHaveLength(2);
      expect(calls("write_hosts_block")).toEqual([]);
    });

    test("an answer after unmount is dropped", async () => {
      let answer: (v: string[]) => void = () => {};
      fakeBridge().on("read_hosts_block", () => new Promise((resolve) => (answer = resolve)));
      setLists([], ["a.com"]);
      const view = await mount();
      view.unmount();
      answer([]);
      await advance(0);
      expect(calls("write_hosts_block")).toEqual([]);
    });
  });

  describe("foreground check and overlay", () => {
    beforeEach(() => {
      useClockStore.setState({ isClockedIn: true });
      setLists(["Chrome", "steam"]);
    });

    test("warned at once, blocked after 10 s, one termination, window held meanwhile", async () => {
      front = { app_name: "Google Chrome", process_path: "/opt/google/chrome/chrome", process_id: 4242, title: "Mail" };
      await mount();
      expect(screen.getByText("App not allowed")).toBeTruthy();
      expect(screen.getByText("Google Chrome").tagName).toBe("STRONG");
      expect(useWindowModeStore.getState().locks).toContain("blocked-app");
      expect(calls("bring_to_front")).not.toHaveLength(0);
      expect(violations()).toEqual([expect.objectContaining({ blockType: "app", matchedValue: "Chrome", windowTitle: "Mail", actionTaken: "warned" })]);
      expect(violations()[0].occurredAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

      await advance(9);
      expect(screen.getByText("1")).toBeTruthy();
      expect(calls("terminate_process")).toEqual([]);
      expect(calls("get_active_window_info")).toHaveLength(1); // paused while warning
      await advance(1);
      expect(calls("terminate_process")).toEqual([{ pid: 4242 }]);
      expect(violations().map((v) => v.actionTaken)).toEqual(["warned", "blocked"]);
      expect(screen.queryByText("App not allowed")).toBeNull();
      expect(useWindowModeStore.getState().locks).not.toContain("blocked-app");
    });

    test("also a critical notification, with its own countdown and no presence action, gone with the warning", async () => {
      fakeBridge()
        .on("plugin:window|is_focused", () => false)
        .on("plugin:notifications|show", () => 9)
        .on("plugin:notifications|close", () => null);
      front = { app_name: "Steam", process_path: "", process_id: 7, title: "" };
      await mount();
      expect(calls("plugin:notifications|show")).toEqual([
        {
          title: "App not allowed",
          body: "Steam is blocked by your company policy. It will be closed automatically in: 10 seconds",
          urgency: "critical",
          actions: [{ id: "open", label: "Open Pelmo HR" }],
          replaceId: 0,
        },
      ]);
      await advance(9);
      expect(calls("plugin:notifications|show")).toHaveLength(1);
      expect(calls("plugin:notifications|close")).toEqual([]);
      await advance(1);
      expect(calls("terminate_process")).toEqual([{ pid: 7 }]);
      expect(calls("plugin:notifications|close")).toContainEqual({ id: 9 });
    });

    test("the warning takes the focus on its title, so a key typed into the blocked app ends nothing", async () => {
      front = { app_name: "Steam", process_path: "", process_id: 7, title: "" };
      await mount();
      const title = screen.getByText("App not allowed");
      expect(document.activeElement).toBe(title);
      fireEvent.keyDown(document.activeElement!, { key: "Enter" });
      fireEvent.keyUp(document.activeElement!, { key: " " });
      await advance(0);
      expect(calls("terminate_process")).toEqual([]);
      // Focus that wanders off to the page behind is brought back.
      const behind = document.createElement("button");
      document.body.append(behind);
      behind.focus();
      expect(document.activeElement).toBe(title);
      behind.remove();
    });

    test("Close now acts at once and only once; a still-running app is warned about again", async () => {
      front = { app_name: "Steam", process_path: "", process_id: 7, title: "" };
      await mount();
      const button = screen.getByText("Close now");
      fireEvent.click(button);
      fireEvent.click(button);
      await advance(0);
      expect(calls("terminate_process")).toEqual([{ pid: 7 }]);
      expect(violations().map((v) => v.actionTaken)).toEqual(["warned", "blocked"]);
      await advance(3);
      expect(screen.getByText("App not allowed")).toBeTruthy();
      expect(violations().map((v) => v.actionTaken)).toEqual(["warned", "blocked", "warned"]);
    });

    test("a failed termination is logged and still reported as blocked", async () => {
      fakeBridge().on("terminate_process", () => {
        throw "permission denied";
      });
      front = { app_name: "Steam", process_path: "", process_id: 9, title: "" };
      await mount();
      fireEvent.click(screen.getByText("Close now"));
      await advance(0);
      expect(console.warn).toHaveBeenCalledWith("[block] terminate_process failed for pid", 9, "permission denied");
      expect(violations().map((v) => v.actionTaken)).toEqual(["warned", "blocked"]);
    });

    // The native side gives 0 where the window's process cannot be established: the window may
    // belong to any process, so the warning runs its course but terminates nothing.
    test.each([
      ["process id 0", { app_name: "Google Chrome", process_path: "", process_id: 0, title: "Mail" }],
      ["no process id", { app_name: "Google Chrome", process_path: "", title: "Mail" }],
      ["a process id that is no pid", { app_name: "Google Chrome", process_path: "", process_id: -3, title: "Mail" }],
    ])("%s: warned and reported as warned, nothing terminated, nothing promised nor reported blocked", async (_name, info) => {
      fakeBridge()
        .on("plugin:window|is_focused", () => false)
        .on("plugin:notifications|show", () => 9);
      front = info;
      await mount();
      expect(screen.getByText("App not allowed")).toBeTruthy();
      expect(screen.getByText(/Please close it yourself\. This warning ends in:/)).toBeTruthy();
      expect(screen.queryByText(/closed automatically/)).toBeNull();
      expect(calls("plugin:notifications|show")[0]).toMatchObject({
        body: "Google Chrome is blocked by your company policy. Please close it yourself. This warning ends in: 10 seconds",
      });
      expect(violations()).toEqual([expect.objectContaining({ matchedValue: "Chrome", windowTitle: "Mail", actionTaken: "warned" })]);
      await advance(10);
      expect(violations().map((v) => v.actionTaken)).toEqual(["warned"]);
      expect(screen.queryByText("App not allowed")).toBeNull();
      await advance(3); // still in front: warned again
      fireEvent.click(screen.getByText("I'll close it"));
      await advance(0);
      expect(violations().map((v) => v.actionTaken)).toEqual(["warned", "warned"]);
      expect(calls("terminate_process")).toEqual([]);
    });

    test("an allowed app never opens the overlay", async () => {
      front = { app_name: "Terminal", process_path: "/usr/bin/xterm", process_id: 5, title: "" };
      await mount();
      await advance(9);
      expect(calls("get_active_window_info")).toHaveLength(4);
      expect(screen.queryByText("App not allowed")).toBeNull();
      expect(violations()).toEqual([]);
    });

    test("checks only while clocked in and the list is not empty; notes a new foreground app", async () => {
      useClockStore.setState({ isClockedIn: false });
      front = { app_name: "Terminal", process_path: "/usr/bin/xterm", process_id: 5, title: "" };
      await mount();
      await advance(6);
      expect(calls("get_active_window_info")).toEqual([]);
      act(() => useClockStore.setState({ isClockedIn: true }));
      await advance(6);
      expect(calls("get_active_window_info")).toHaveLength(3);
      expect(console.log).toHaveBeenCalledTimes(1);
      expect(console.log).toHaveBeenCalledWith("[block] foreground app:", "Terminal", "/usr/bin/xterm");
      setLists([]);
      await advance(6);
      expect(calls("get_active_window_info")).toHaveLength(3);
    });

    test("a running warning is never replaced", async () => {
      front = { app_name: "Steam", process_path: "", process_id: 1, title: "" };
      await mount();
      act(() => useBlockedAppStore.getState().show({ matchedValue: "x", appName: "Other", pid: 2, windowTitle: "" }));
      expect(useBlockedAppStore.getState().target?.pid).toBe(1);
    });
  });

  describe("automatic helper installation", () => {
    test.each([
      ["installs once when missing and a list needs it", false, null, [], ["a.com"], true],
      ["a blocked app is enough", false, null, ["steam"], [], true],
      ["not when installed", true, null, ["steam"], ["a.com"], false],
      ["not when the status fails", null, null, ["steam"], ["a.com"], false],
      ["not with both lists empty", false, null, [], [], false],
      ["not within 6 hours of the last attempt", false, 5 * 3600 * 1000, [], ["a.com"], false],
      ["again after 6 hours", false, 6 * 3600 * 1000, [], ["a.com"], true],
    ])("%s", async (_name, installed, agoMs, apps, domains, expected) => {
      helperInstalled = installed;
      if (agoMs !== null) localStorage.setItem(HELPER_INSTALL_KEY, String(Date.now() - agoMs));
      await mount();
      setLists(apps, domains);
      await advance(0);
      setLists(apps, [...domains]); // the same lists again
      await advance(0);
      expect(calls("install_privileged_helper")).toHaveLength(expected ? 1 : 0);
      if (expected) expect(Number(localStorage.getItem(HELPER_INSTALL_KEY))).toBe(Date.now());
    });
  });
});
