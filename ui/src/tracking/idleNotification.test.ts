import { fakeBridge, settle } from "../test/fakeBridge";
import { NATIVE_EVENTS } from "../native/events";
import { useClockStore } from "../stores/useClockStore";
import { startIdleNotification } from "./idleNotification";
import { startIdleWarning, useIdleWarningStore, type IdleWarningControls } from "./idleWarning";
import { clockedIn, idle, nativeArgs, scriptNative, serveAttendance, signedIn } from "./testkit";

const advance = (s: number) => vi.advanceTimersByTimeAsync(s * 1000);
const clockOuts = () => fakeBridge().requests.filter((r) => r.path === "/attendance/me/clock-out");
const visible = () => useIdleWarningStore.getState().visible;

// The desktop's notification service as the page sees it, and whether the window has focus.
const desk = { focused: false, unavailable: false };
let nextId = 1;
const shown = () => nativeArgs("plugin:notifications|show") as Record<string, unknown>[];
const closed = () => nativeArgs("plugin:notifications|close").map((a) => a?.id);

let running: { warning: IdleWarningControls; stopNotice: () => void } | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  scriptNative();
  signedIn();
  serveAttendance();
  desk.focused = false;
  desk.unavailable = false;
  nextId = 1;
  fakeBridge()
    .on("plugin:window|is_focused", () => desk.focused)
    .on("plugin:notifications|show", (args) => {
      if (desk.unavailable) throw "unavailable";
      return (args?.replaceId as number) || nextId++;
    })
    .on("plugin:notifications|close", () => null);
});

afterEach(() => {
  running?.stopNotice();
  running?.warning.stop();
  running = null;
});

// Clocked in, past the warm-up, idle enough: the warning has just started.
async function warningShown(): Promise<IdleWarningControls> {
  clockedIn();
  running = { warning: startIdleWarning(), stopNotice: startIdleNotification() };
  idle.seconds = 700;
  await advance(120);
  expect(visible()).toBe(true);
  await settle();
  return running.warning;
}

describe("the idle warning's notification", () => {
  test("window without focus: one critical notification with both actions, updated through its id every 10 s, withdrawn by I'm Here in the window", async () => {
    const warning = await warningShown();
    expect(shown()).toEqual([
      {
        title: "Are you still there?",
        body: "No system activity detected for 10 minutes. You'll be automatically clocked out in: 60 seconds",
        urgency: "critical",
        actions: [
          { id: "im-here", label: "I'm Here" },
          { id: "open", label: "Open Pelmo HR" },
        ],
        replaceId: 0,
      },
    ]);
    await advance(25);
    expect(shown().map((s) => [s.replaceId, s.body])).toEqual([
      [0, expect.stringContaining("in: 60 seconds")],
      [1, expect.stringContaining("in: 50 seconds")],
      [1, expect.stringContaining("in: 40 seconds")],
    ]);
    warning.imHere();
    await settle();
    expect(closed()).toEqual([1]);
  });

  test("window in front: nothing is posted until it loses the focus during the countdown", async () => {
    desk.focused = true;
    await warningShown();
    await advance(5);
    expect(shown()).toEqual([]);
    desk.focused = false;
    await advance(1);
    expect(shown()).toHaveLength(1);
    expect(shown()[0].body).toContain("in: 54 seconds");
  });

  test("I'm Here in the notification ends the warning as the button does and holds the native clock-out", async () => {
    await warningShown();
    fakeBridge().emit(NATIVE_EVENTS.notificationAction, { id: 1, action: "open" });
    await settle();
    expect(visible()).toBe(true);
    fakeBridge().emit(NATIVE_EVENTS.notificationAction, { id: 2, action: "im-here" }); // another's
    await settle();
    expect(visible()).toBe(true);
    fakeBridge().emit(NATIVE_EVENTS.notificationAction, { id: 1, action: "im-here" });
    await settle();
    expect(visible()).toBe(false);
    // the native side holds its clock-out from this one answer
    expect(nativeArgs("confirm_presence")).toHaveLength(1);
    expect(nativeArgs("suppress_auto_clockout").filter((a) => Number(a?.ms) > 6000)).toHaveLength(0);
    expect(closed()).toEqual([1]);
    await advance(120);
    expect(clockOuts()).toHaveLength(0);
  });

  test.each([
    ["the user is back at the keyboard", async () => void (idle.seconds = 3)],
    [
      "the countdown ran out",
      async () => {
        await advance(60);
      },
    ],
    ["the session ended elsewhere", async () => void useClockStore.setState({ isClockedIn: false })],
  ])("withdrawn the moment the warning ends: %s", async (_, end) => {
    await warningShown();
    await end();
    await advance(1);
    await settle(50);
    expect(visible()).toBe(false);
    expect(closed()).toEqual([1]);
  });

  test("a notification the user dismissed is not posted again in that warning", async () => {
    await warningShown();
    fakeBridge().emit(NATIVE_EVENTS.notificationClosed, { id: 1, reason: 2 });
    await advance(30);
    expect(shown()).toHaveLength(1);
    expect(closed()).toEqual([]);
  });

  test("without a notification service the warning runs in the window alone, as before", async () => {
    desk.unavailable = true;
    await warningShown();
    await advance(20);
    expect(shown()).toHaveLength(1);
    await advance(45);
    await settle(50);
    expect(clockOuts()).toHaveLength(1);
    expect(closed()).toEqual([]);
  });
});
