import { render, screen, within } from "@testing-library/react";
import { beginSession, endSession } from "../lib/session";
import { fakeBridge, serve } from "../test/fakeBridge";
import { queueFor, sendQueued } from "../tracking/queuedUploads";
import { signedIn } from "../tracking/testkit";
import { loadDayRecord, recordToday } from "./dayRecord";
import { RecordScreen } from "./RecordScreen";
import { summarize } from "./summary";
import { listenForRecordRequests, OPEN_RECORD_EVENT, useRecordScreenStore } from "./useRecordScreenStore";

const OWNER = "demo:1";
const at = (hh: number, mm: number) => new Date(2026, 11, 18, hh, mm).toISOString();
const sample = (time: string, active: boolean) => ({ sampledAt: time, intervalSeconds: 60, idleSeconds: active ? 2 : 90, appearedActive: active, screenChanged: true, windowChanged: false, activeApp: null });
const segment = (app: string, start: string, seconds: number) => ({ appName: app, windowTitle: "", isBrowser: false, startedAt: start, endedAt: start, durationSeconds: seconds });

beforeEach(() => {
  signedIn();
  fakeBridge().on("append_log", () => null);
  serve({ "POST /desktop-tracking/me/activity-samples": { body: {} }, "POST /desktop-tracking/me/app-usage": { body: {} } });
  beginSession(OWNER);
});

test("the day's totals: active and idle minutes in time order, time per application, breaks, screenshots and violations", () => {
  const entries = [
    { kind: "samples", at: at(9, 2), item: sample(at(9, 2), false) },
    { kind: "samples", at: at(9, 1), item: sample(at(9, 1), true) },
    { kind: "segments", at: at(9, 0), item: segment("Editor", at(9, 0), 300) },
    { kind: "segments", at: at(9, 5), item: segment("Firefox", at(9, 5), 120) },
    { kind: "segments", at: at(9, 7), item: segment("Editor", at(9, 7), 60) },
    { kind: "periods", at: at(10, 0), item: { startedAt: at(10, 0), endedAt: at(10, 12) } },
    { kind: "screenshots", at: at(9, 3), item: { capturedAt: at(9, 3), thumbnail: null } },
    { kind: "violations", at: at(9, 4), item: { matchedValue: "steam", actionTaken: "warned", occurredAt: at(9, 4) } },
  ].map((e, i) => ({ owner: OWNER, key: String(i), day: "2026-12-18", ...e })) as Parameters<typeof summarize>[0];
  const day = summarize(entries);
  expect(day.timeline).toEqual([
    { at: at(9, 1), active: true },
    { at: at(9, 2), active: false },
  ]);
  expect([day.activeMinutes, day.idleMinutes]).toEqual([1, 1]);
  expect(day.apps).toEqual([
    { name: "Editor", seconds: 360 },
    { name: "Firefox", seconds: 120 },
  ]);
  expect(day.breaks).toHaveLength(1);
  expect(day.screenshots).toHaveLength(1);
  expect(day.violations).toHaveLength(1);
});

test("what was queued, sent or not, is in today's record; another user's is not", async () => {
  const t = Date.now();
  await queueFor("samples", new Date(t).toISOString(), new Date(t).toISOString(), sample(new Date(t).toISOString(), true));
  await sendQueued("samples");
  await queueFor("samples", new Date(t + 60000).toISOString(), new Date(t + 60000).toISOString(), sample(new Date(t + 60000).toISOString(), false));
  await vi.waitFor(async () => expect(await loadDayRecord(OWNER)).toHaveLength(2));
  expect(await loadDayRecord("demo:2")).toEqual([]);
});

test("entries of an earlier day are deleted, and screenshots go at sign-out", async () => {
  const shot = (key: string) => recordToday(OWNER, "screenshots", key, new Date().toISOString(), { capturedAt: new Date().toISOString(), thumbnail: null });
  await shot("s1");
  await recordToday(OWNER, "violations", "v1", new Date().toISOString(), {});
  vi.useFakeTimers({ now: Date.now() + 86_400_000, toFake: ["Date"] });
  await recordToday(OWNER, "samples", "k2", new Date().toISOString(), sample(new Date().toISOString(), true));
  expect((await loadDayRecord(OWNER)).map((e) => e.key)).toEqual(["k2"]);

  await shot("s2");
  await recordToday(OWNER, "violations", "v2", new Date().toISOString(), {});
  await recordToday(OWNER, "screenshots", "s2", new Date().toISOString(), { capturedAt: new Date().toISOString(), thumbnail: null });
  await recordToday(OWNER, "violations", "v2", new Date().toISOString(), {});
  endSession("sign-out");
  await vi.waitFor(async () => expect((await loadDayRecord(OWNER)).map((e) => e.key)).toEqual(["k2", "v2"]));
});

test("the screen shows the totals and what is still waiting, with its oldest time", async () => {
  serve({ "POST /desktop-tracking/me/activity-samples": { status: 503, body: {} } });
  const first = at(9, 1);
  await queueFor("samples", first, first, sample(first, true));
  await queueFor("samples", at(9, 2), at(9, 2), sample(at(9, 2), false));
  await queueFor("segments", at(9, 0), at(9, 0), segment("Editor", at(9, 0), 3900));
  render(<RecordScreen onBack={() => {}} />);
  expect(await screen.findByText("1 active min · 1 idle min")).toBeTruthy();
  const apps = within(screen.getByRole("region", { name: "Applications" }));
  expect(apps.getByText("Editor")).toBeTruthy();
  expect(apps.getByText("1h 05m")).toBeTruthy();
  expect(screen.getByText("3 waiting, oldest 09:00 AM")).toBeTruthy();
});

test("what the desktop keeps from the app is told on the screen, and nothing when it keeps nothing back", async () => {
  const gaps: { activeWindow: string | null; screenshots: string | null } = {
    activeWindow: "the Pelmo HR Desktop extension is turned off in GNOME Shell",
    screenshots: null,
  };
  fakeBridge().on("plugin:desktop|gaps", () => gaps);
  const { unmount } = render(<RecordScreen onBack={() => {}} />);
  const notice = within(await screen.findByRole("region", { name: "Not available on this desktop" }));
  expect(notice.getByText("The window in front is not recorded on this desktop: the Pelmo HR Desktop extension is turned off in GNOME Shell.")).toBeTruthy();
  expect(notice.queryByText(/Screenshots/)).toBeNull();
  unmount();

  gaps.activeWindow = null;
  render(<RecordScreen onBack={() => {}} />);
  expect(await screen.findByRole("region", { name: "Session" })).toBeTruthy();
  expect(screen.queryByRole("region", { name: "Not available on this desktop" })).toBeNull();
});

test("the tray's request opens the screen", () => {
  const stop = listenForRecordRequests();
  fakeBridge().emit(OPEN_RECORD_EVENT, {});
  expect(useRecordScreenStore.getState().open).toBe(true);
  stop();
});
