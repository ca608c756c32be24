import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { fakeBridge, serve, type Route } from "../test/fakeBridge";
import { signedIn } from "../tracking/testkit";
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";
import { DEFAULT_INACTIVITY_POLICY, useInactivityStore, type BreakReason } from "../stores/useInactivityStore";
import type { DayRecord } from "../stores/clockLogic";
import { buildBreakRows } from "./breakRows";
import { breakTotals } from "./breakTime";
import { BreakChip, BreakLine } from "./BreakTimeSummary";
import { resetAlertCache } from "./alertCache";
import { RegularizationAlert } from "./RegularizationAlert";
import { RegularizationApprovedBanner } from "./RegularizationApprovedBanner";
import { TodaysBreaks } from "./TodaysBreaks";

const TODAY = "2026-12-18";
const at = (h: number, m: number, s = 0) => new Date(2026, 11, 18, h, m, s).toISOString();
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (s: number) => act(() => vi.advanceTimersByTimeAsync(s * 1000));
const posted = (path: string) =>
  fakeBridge()
    .requests.filter((r) => r.method === "POST" && r.path === path)
    .map((r) => r.json);
const reads = (path: string) => fakeBridge().requests.filter((r) => r.method === "GET" && r.path === path).length;

const period = (id: number, from: string, to: string | null, extra: Record<string, unknown> = {}) => ({
  id,
  started_at: from,
  ended_at: to,
  duration_seconds: to ? Math.round((Date.parse(to) - Date.parse(from)) / 1000) : 0,
  final_status: "inactive",
  request_status: null,
  request_reason: null,
  ...extra,
});
const gap = (from: string, to: string) => ({ start: from, end: to, seconds: (Date.parse(to) - Date.parse(from)) / 1000 });
const claim = (start: string, status: string, extra: Record<string, unknown> = {}) => ({
  request_type: "break",
  date: TODAY,
  break_periods: [{ start, end: start }],
  status,
  reason: `claimed ${status}`,
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  vi.setSystemTime(new Date(2026, 11, 18, 15, 0));
  signedIn();
  resetAlertCache();
});

describe("today's rows", () => {
  test.each([
    {
      name: "12:00–12:20 and a 12:05–12:25 gap are one row: the idle time ended the session",
      periods: [period(1, at(12, 0), at(12, 20))],
      gaps: [gap(at(12, 5), at(12, 25))],
      requests: [],
      rows: [{ key: "idle:1", alsoPunchedOut: true, verdict: "inactive", canAsk: true }],
    },
    {
      name: "an approved gap claim counts the paired period as active and closes it to requests",
      periods: [period(1, at(12, 0), at(12, 20))],
      gaps: [gap(at(12, 5), at(12, 25))],
      requests: [claim(at(12, 5, 20), "approved")],
      rows: [{ key: "idle:1", verdict: "active", canAsk: false, reason: "claimed approved" }],
    },
    {
      name: "a weaker claim does not lower the period's own verdict; its own reason comes first",
      periods: [period(1, at(12, 0), at(12, 20), { final_status: "pending", request_status: "pending", request_reason: "mine" })],
      gaps: [gap(at(12, 5), at(12, 25))],
      requests: [claim(at(12, 5), "rejected")],
      rows: [{ key: "idle:1", verdict: "pending", canAsk: false, reason: "mine" }],
    },
    {
      name: "below 0.6 overlap both rows stand, newest first",
      periods: [period(1, at(12, 0), at(12, 20))],
      gaps: [gap(at(12, 10), at(12, 40))],
      requests: [],
      rows: [
        { key: `gap:${at(12, 10)}`, kind: "gap", alsoPunchedOut: false, canAsk: true },
        { key: "idle:1", alsoPunchedOut: false },
      ],
    },
    {
      name: "equal ratios: the later gap in the list is paired",
      periods: [period(1, at(12, 0), at(12, 20))],
      gaps: [gap(at(11, 58), at(12, 18)), gap(at(12, 2), at(12, 22))],
      requests: [],
      rows: [{ key: "idle:1", alsoPunchedOut: true }, { key: `gap:${at(11, 58)}` }],
    },
    {
      name: "an open period with a duration pairs, stays open and cannot be asked about",
      periods: [period(1, at(12, 0), null, { duration_seconds: 1200 })],
      gaps: [gap(at(12, 0), at(12, 20))],
      requests: [],
      rows: [{ key: "idle:1", toMs: null, alsoPunchedOut: true, canAsk: false }],
    },
    {
      name: "claims: today's break requests only, first per minute, periods as JSON text or unreadable",
      periods: [],
      gaps: [gap(at(9, 0), at(9, 30)), gap(at(10, 0), at(10, 30)), gap(at(11, 0), at(11, 30))],
      requests: [
        claim(at(9, 0), "pending", { date: "2026-12-17" }),
        claim(at(9, 0), "approved", { request_type: "leave" }),
        { ...claim(at(10, 0), "rejected"), break_periods: JSON.stringify([{ start: at(10, 0), end: at(10, 30) }]) },
        claim(at(10, 0), "approved"),
        { ...claim(at(11, 0), "approved"), break_periods: "{not json" },
      ],
      rows: [
        { key: `gap:${at(11, 0)}`, verdict: "inactive", canAsk: true },
        { key: `gap:${at(10, 0)}`, verdict: "rejected", canAsk: true, reason: "claimed rejected" },
        { key: `gap:${at(9, 0)}`, verdict: "inactive", canAsk: true },
      ],
    },
    {
      name: "unreadable dates and negative durations are dropped or empty, never a crash",
      periods: [period(1, "not a time", at(12, 0)), { id: 2, started_at: at(13, 0), ended_at: at(12, 0), duration_seconds: -50 }, null, "x"],
      gaps: [{ start: "??", end: at(12, 0) }, null, { start: at(12, 0) }],
      requests: [null, { request_type: "break", date: TODAY, break_periods: [null, { start: 5 }] }],
      rows: [{ key: "idle:2", seconds: 0, alsoPunchedOut: false, canAsk: true }],
    },
  ])("$name", ({ periods, gaps, requests, rows }) => {
    const built = buildBreakRows(periods, gaps, requests, TODAY);
    expect(built).toHaveLength(rows.length);
    rows.forEach((row, i) => expect(built[i]).toMatchObject(row));
  });
});

describe("break time today", () => {
  test("an open period from the service and our own count once, from the earliest start", () => {
    const totals = breakTotals(
      [
        period(1, at(10, 0), at(10, 10), { final_status: "active" }),
        period(1, at(10, 0), at(10, 10), { final_status: "active" }),
        period(2, at(11, 0), at(11, 5), { final_status: "pending", duration_seconds: 0 }),
        period(3, at(12, 0), at(12, 1), { final_status: "rejected" }),
        period(4, at(14, 30), null),
        { started_at: "bad", ended_at: "worse", duration_seconds: "x" },
      ],
      at(14, 40),
    );
    expect(totals).toEqual({ finalisedSec: 960, approvedSec: 600, pendingSec: 300, unpaidSec: 60, openStartMs: Date.parse(at(14, 30)) });
  });

  test("the chip and the bar line count the running break every second, with what is pending", async () => {
    useInactivityStore.setState({ policy: { ...DEFAULT_INACTIVITY_POLICY, enabled: true }, open: { startedAt: at(14, 58), endedAt: null } });
    serve({ "GET /desktop-inactivity/me/periods": { body: { data: [period(2, at(11, 0), at(11, 5), { final_status: "pending" })] } } });
    render(
      <>
        <BreakChip />
        <BreakLine />
      </>,
    );
    await flush();
    const chip = screen.getByText(/^On break 7m/);
    expect(chip.textContent).toBe("On break 7m · 5m pending");
    expect(chip.title).toBe("Break taken today: 7m\nOn a break now (2m)\n5m waiting on approval");
    expect(screen.getByText("On break · 7m today").title).toBe("5m of this is waiting on approval");
    await advance(60);
    expect(chip.textContent).toBe("On break 8m · 5m pending");
  });

  test("off while the policy is off; a failed read keeps the last values", async () => {
    let fail = false;
    serve({
      "GET /desktop-inactivity/me/periods": () => (fail ? { status: 500, body: {} } : { body: { data: [period(1, at(10, 0), at(10, 30))] } }),
    });
    const view = render(<BreakChip />);
    await advance(120);
    expect(reads("/desktop-inactivity/me/periods")).toBe(0);
    view.unmount();

    useInactivityStore.setState({ policy: { ...DEFAULT_INACTIVITY_POLICY, enabled: true } });
    render(<BreakChip />);
    await flush();
    expect(screen.getByText("Break 30m").title).toBe("Break taken today: 30m\n30m not counted as work");
    fail = true;
    await advance(60);
    expect(reads("/desktop-inactivity/me/periods")).toBe(2);
    expect(screen.getByText("Break 30m")).toBeTruthy();
  });
});

describe("the list and the claim editor", () => {
  const REASONS: BreakReason[] = [
    { code: "meeting", label: "Meeting" },
    { code: "call", label: "Client call" },
  ];

  function serveBreaks(extra: Record<string, Route> = {}, data: { periods?: unknown[]; gaps?: unknown[]; requests?: unknown[] } = {}) {
    serve({
      "GET /desktop-inactivity/me/periods": { body: { data: data.periods ?? [period(7, at(13, 0), at(13, 20))] } },
      "GET /regularization/breaks": { body: { data: data.gaps ?? [gap(at(10, 0), at(10, 30))] } },
      "GET /regularization/my-requests": { body: { data: data.requests ?? [] } },
      "GET /regularization/my-settings": { body: { data: { enabled: true } } },
      "POST /regularization/request": { status: 201, body: { data: {} } },
      "POST /desktop-inactivity/me/requests": { status: 201, body: { data: {} } },
      ...extra,
    });
  }

  async function openEditor(rowText: string, reasons: BreakReason[] = []) {
    useInactivityStore.setState({ policy: { ...DEFAULT_INACTIVITY_POLICY, enabled: true, timeoutSeconds: 300, breakReasons: reasons } });
    render(<TodaysBreaks />);
    await flush();
    const row = screen.getByText(rowText).closest("li") as HTMLElement;
    fireEvent.click(within(row).getByText("Regularise this break"));
    return row;
  }

  const send = () => fireEvent.click(screen.getByText("Send for approval"));
  const describeIt = (text: string) => fireEvent.change(screen.getByRole("textbox"), { target: { value: text } });
  const choose = (code: string) => fireEvent.change(screen.getByLabelText("Reason"), { target: { value: code } });

  test("rows with their texts; the home version hides when there is nothing", async () => {
    serveBreaks({}, { periods: [period(7, at(13, 0), at(13, 20)), period(8, at(14, 0), null, { duration_seconds: 0 })], gaps: [gap(at(12, 55), at(13, 25))] });
    useInactivityStore.setState({ policy: { ...DEFAULT_INACTIVITY_POLICY, timeoutSeconds: 330 } });
    render(<TodaysBreaks />);
    await flush();
    expect(screen.getByText("6m+ without activity")).toBeTruthy();
    expect(screen.getByText("No activity — this also ended your session")).toBeTruthy();
    expect(screen.queryByText("Clocked out and back in")).toBeNull();
    expect(screen.getByText("Unfinished")).toBeTruthy();
    expect(screen.getByText(/This break was never closed/)).toBeTruthy();
    expect(screen.getByText("02:00 PM → --:--")).toBeTruthy();
    expect(screen.getAllByText("Regularise this break")).toHaveLength(1);
  });

  test("hidden when empty on home; shown empty elsewhere", async () => {
    serveBreaks({}, { periods: [], gaps: [] });
    const view = render(<TodaysBreaks hideWhenEmpty />);
    await flush();
    expect(view.container.textContent).toBe("");
    view.unmount();
    render(<TodaysBreaks />);
    await flush();
    expect(screen.getByText("No breaks recorded today")).toBeTruthy();
  });

  test("a break under a minute (clocked out and straight back in) is not listed; home stays hidden", async () => {
    serveBreaks({}, { periods: [period(9, at(13, 0), at(13, 0, 40))], gaps: [gap(at(14, 0), at(14, 0, 20)), gap(at(10, 0), at(10, 1))] });
    const view = render(<TodaysBreaks hideWhenEmpty />);
    await flush();
    expect(screen.getAllByText("Clocked out and back in")).toHaveLength(1);
    expect(screen.queryByText("No keyboard or mouse activity")).toBeNull();
    expect(screen.getByText("1m")).toBeTruthy();
    view.unmount();
    serveBreaks({}, { periods: [], gaps: [gap(at(14, 0), at(14, 0, 20))] });
    const home = render(<TodaysBreaks hideWhenEmpty />);
    await flush();
    expect(home.container.textContent).toBe("");
  });

  test("a failed read says so instead of an empty day, on home too; a good refresh clears it", async () => {
    serveBreaks({ "GET /regularization/breaks": { status: 500, body: {} } }, { periods: [] });
    render(<TodaysBreaks hideWhenEmpty />);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Couldn't load all of today's breaks. Check your connection and refresh.");
    expect(screen.queryByText("No breaks recorded today")).toBeNull();
    serveBreaks({}, { periods: [], gaps: [gap(at(10, 0), at(10, 30))] });
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Clocked out and back in")).toBeTruthy();
  });

  test("gap claims can be turned off; idle claims stay", async () => {
    serveBreaks({ "GET /regularization/my-settings": { body: { data: { enabled: false } } } });
    render(<TodaysBreaks />);
    await flush();
    const gapRow = screen.getByText("Clocked out and back in").closest("li") as HTMLElement;
    expect(within(gapRow).queryByText("Regularise this break")).toBeNull();
    expect(screen.getAllByText("Regularise this break")).toHaveLength(1);
  });

  test.each([
    {
      name: "idle, no reasons: the description is required and sent as reason",
      row: "No keyboard or mouse activity",
      reasons: [],
      steps: [() => describeIt("  Whiteboarding  ")],
      path: "/desktop-inactivity/me/requests",
      body: { periodId: 7, reason: "Whiteboarding" },
    },
    {
      name: "idle, Other: code other with the description as comment",
      row: "No keyboard or mouse activity",
      reasons: REASONS,
      steps: [() => choose("other"), () => describeIt("Reading specs")],
      path: "/desktop-inactivity/me/requests",
      body: { periodId: 7, reasonCode: "other", comment: "Reading specs" },
    },
    {
      name: "idle, a reason alone: no comment",
      row: "No keyboard or mouse activity",
      reasons: REASONS,
      steps: [() => choose("meeting")],
      path: "/desktop-inactivity/me/requests",
      body: { periodId: 7, reasonCode: "meeting" },
    },
    {
      name: "gap, a reason and a description: label — description",
      row: "Clocked out and back in",
      reasons: REASONS,
      steps: [() => choose("call"), () => describeIt(" with Acme ")],
      path: "/regularization/request",
      body: { date: TODAY, requestType: "break", breakPeriods: [{ start: at(10, 0), end: at(10, 30) }], reason: "Client call — with Acme" },
    },
    {
      name: "gap, a reason alone: just the label",
      row: "Clocked out and back in",
      reasons: REASONS,
      steps: [() => choose("call")],
      path: "/regularization/request",
      body: { date: TODAY, requestType: "break", breakPeriods: [{ start: at(10, 0), end: at(10, 30) }], reason: "Client call" },
    },
    {
      name: "gap, no reasons: the description",
      row: "Clocked out and back in",
      reasons: [],
      steps: [() => describeIt("Dentist")],
      path: "/regularization/request",
      body: { date: TODAY, requestType: "break", breakPeriods: [{ start: at(10, 0), end: at(10, 30) }], reason: "Dentist" },
    },
  ])("$name", async ({ row, reasons, steps, path, body }) => {
    serveBreaks();
    await openEditor(row, reasons);
    const before = reads("/regularization/my-requests");
    steps.forEach((step) => step());
    send();
    await flush();
    expect(posted(path)).toEqual([body]);
    expect(screen.queryByText("What were you doing?")).toBeNull();
    expect(reads("/regularization/my-requests")).toBe(before + 1);
  });

  test("the editor refuses what is missing and shows the service's refusal", async () => {
    serveBreaks({ "POST /desktop-inactivity/me/requests": { status: 400, body: { message: "A request for this break was already sent" } } });
    await openEditor("No keyboard or mouse activity", REASONS);
    const button = screen.getByText("Send for approval") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(screen.getByText("Anything to add? (optional)")).toBeTruthy();
    choose("other");
    expect(screen.getByText("Describe it — required")).toBeTruthy();
    expect(button.disabled).toBe(true);
    describeIt("   ");
    expect(button.disabled).toBe(true);
    describeIt("Call");
    send();
    await flush();
    expect(screen.getByText("A request for this break was already sent")).toBeTruthy();
    expect(screen.getByText("What were you doing?")).toBeTruthy();
  });

  test("an unreachable service gives the fallback text", async () => {
    serveBreaks({
      "POST /desktop-inactivity/me/requests": () => {
        throw "connection refused";
      },
    });
    await openEditor("No keyboard or mouse activity");
    describeIt("Call");
    send();
    await flush();
    expect(screen.getByText("Could not send the request. Try again.")).toBeTruthy();
  });
});

describe("yesterday's attendance alert", () => {
  const ALERT = { show: true, date: "2026-12-17", issues: ["missing_clock_out", "late"], clockIn: "2026-12-17T14:02:00Z", clockOut: null };

  beforeEach(() => {
    useAuthStore.setState({ user: { employee: { id: 42 } } } as never);
  });

  test("shown with its texts; Got it keeps it away for that day, across restarts", async () => {
    serve({ "GET /regularization/alert": { body: { data: ALERT } } });
    const view = render(<RegularizationAlert />);
    await flush();
    expect(screen.getByText("Check yesterday's attendance")).toBeTruthy();
    expect(screen.getByText("Thu, Dec 17, 2026")).toBeTruthy();
    expect(screen.getByText((_, el) => el?.tagName === "P" && el.textContent === "In 09:02 AM\u00a0·\u00a0Out —")).toBeTruthy();
    expect(screen.getByText("Your clock-out is missing — the day was left open.")).toBeTruthy();
    fireEvent.click(screen.getByText("Got it"));
    expect(screen.queryByText("Check yesterday's attendance")).toBeNull();
    expect(localStorage.getItem("regularizationAlert:42:2026-12-17")).toBe(new Date().toISOString());
    view.unmount();

    resetAlertCache(); // a restart
    render(<RegularizationAlert />);
    await flush();
    expect(reads("/regularization/alert")).toBe(2);
    expect(screen.queryByText("Check yesterday's attendance")).toBeNull();
  });

  test.each([
    ["show false", { ...ALERT, show: false }],
    ["only other issues", { ...ALERT, issues: ["late"] }],
    ["no date", { ...ALERT, date: null }],
    ["no answer", null],
  ])("nothing for %s", async (_name, data) => {
    serve({ "GET /regularization/alert": { body: { data } } });
    render(<RegularizationAlert />);
    await flush();
    expect(screen.queryByText("Check yesterday's attendance")).toBeNull();
  });

  test("read at most every 30 minutes; after a failure again in 2", async () => {
    let fail = true;
    serve({ "GET /regularization/alert": () => (fail ? { status: 503, body: {} } : { body: { data: { show: false } } }) });
    const remount = async () => {
      render(<RegularizationAlert />).unmount();
      await flush();
    };
    await remount();
    await advance(119);
    await remount();
    expect(reads("/regularization/alert")).toBe(1);
    await advance(1);
    fail = false;
    await remount();
    expect(reads("/regularization/alert")).toBe(2);
    await advance(29 * 60);
    await remount();
    expect(reads("/regularization/alert")).toBe(2);
    await advance(60);
    await remount();
    expect(reads("/regularization/alert")).toBe(3);
  });
});

test("a failed alert read at start is tried again with the status refreshes; a good one is kept", async () => {
  useAuthStore.setState({ user: { employee: { id: 42 } } } as never);
  const ALERT = { show: true, date: "2026-12-17", issues: ["no_punch"], clockIn: null, clockOut: null };
  let fail = true;
  serve({
    "GET /regularization/alert": () => (fail ? { status: 503, body: {} } : { body: { data: ALERT } }),
    "GET /attendance/me/today": { body: { data: null } },
  });
  render(<RegularizationAlert />);
  await flush();
  fail = false;
  const statusRefresh = async () => {
    await act(() => useClockStore.getState().fetchStatus());
    await flush();
  };
  await advance(60);
  await statusRefresh();
  expect(reads("/regularization/alert")).toBe(1);
  await advance(60);
  await statusRefresh();
  expect(reads("/regularization/alert")).toBe(2);
  expect(screen.getByText("No clock-in or clock-out was recorded for the day.")).toBeTruthy();
  await advance(40 * 60);
  await statusRefresh();
  expect(reads("/regularization/alert")).toBe(2);
});

describe("approved correction banner", () => {
  const day = (date: string, approvedAt: string | null, hours = 0): DayRecord => ({
    date,
    clock_in: null,
    clock_out: null,
    total_hours: 0,
    status: "present",
    regularized_hours: hours,
    regularization_last_approved_at: approvedAt,
  });

  beforeEach(() => {
    useAuthStore.setState({ user: { employee: { id: 42 } } } as never);
  });

  test("silent on first use; the next newer approval shows once and is dismissed for good", async () => {
    useClockStore.setState({ weeklyStats: [day("2026-12-14", "2026-12-15T10:00:00Z", 1.5), day("2026-12-15", null)] });
    const view = render(<RegularizationApprovedBanner />);
    await flush();
    expect(screen.queryByText("Regularization approved")).toBeNull();
    expect(localStorage.getItem("reg_approved_seen_at:42")).toBe("2026-12-15T10:00:00Z");

    act(() => useClockStore.setState({ weeklyStats: [day("2026-12-14", "2026-12-15T10:00:00Z", 1.5), day("2026-12-16", "2026-12-17T08:00:00Z", 2.25)] }));
    expect(screen.getByText("Your approver added 2h 15m to Wednesday, Dec 16. It is already counted in your hours.")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Dismiss"));
    expect(screen.queryByText("Regularization approved")).toBeNull();
    view.unmount();
    render(<RegularizationApprovedBanner />);
    expect(screen.queryByText("Regularization approved")).toBeNull();
    expect(localStorage.getItem("reg_approved_seen_at:42")).toBe("2026-12-17T08:00:00Z");
  });

  test("without added hours the plain text", () => {
    localStorage.setItem("reg_approved_seen_at:42", "2026-12-01T00:00:00Z");
    useClockStore.setState({ weeklyStats: [day("2026-12-16", "2026-12-17T08:00:00Z", 0)] });
    render(<RegularizationApprovedBanner />);
    expect(screen.getByText("Your correction to Wednesday, Dec 16 was approved and your hours have been updated.")).toBeTruthy();
  });
});
