import { act, render } from "@testing-library/react";
import { Profiler } from "react";
import { CompactClockBar } from "../screens/Home/CompactClockBar";
import { useClockStore } from "../stores/useClockStore";
import { useIdleStore } from "../stores/useIdleStore";
import { serve } from "../test/fakeBridge";
import { everyAligned, now } from "./clock";
import { minuteOrigin, useTimedValue } from "./useTimedValue";

// Fake time passes in steps of 100 ms, each in its own act: React renders between the steps
// as a page does between its timers (one act would fold every update into one render).
function pass(ms: number) {
  for (let left = ms; left > 0; left -= 100) act(() => void vi.advanceTimersByTime(Math.min(100, left)));
}

// Commits of the tree under `ui` while `ms` of fake time pass.
function commitsOver(ui: React.ReactNode, ms: number) {
  let commits = 0;
  const view = render(
    <Profiler id="counted" onRender={() => void (commits += 1)}>
      {ui}
    </Profiler>,
  );
  commits = 0;
  pass(ms);
  return { commits, view };
}

test("aligned calls land on the origin's instants, however late the first one starts", () => {
  vi.useFakeTimers();
  const start = now();
  const at: number[] = [];
  const stop = everyAligned(1000, start - 300, () => at.push(now() - start));
  vi.advanceTimersByTime(3000);
  stop();
  vi.advanceTimersByTime(3000);
  expect(at).toEqual([700, 1700, 2700]);
});

test("a duration shown in minutes turns over where its base seconds put the minute", () => {
  // 45.5 base seconds plus the whole seconds since 0 reach 60 at 15 s, 120 at 75 s.
  const origin = minuteOrigin(0, 45.5);
  expect([(15_000 - origin) % 60_000, (75_000 - origin) % 60_000]).toEqual([0, 0]);
});

function Shown({ read, origin }: { read: () => unknown; origin: number | null }) {
  return <span>{String(useTimedValue(read, 1000, origin))}</span>;
}

describe("a timed value renders only when it changes", () => {
  test.each([
    ["a running seconds count", (start: number) => () => Math.floor((now() - start) / 1000), 5, "5"],
    ["a value that stays", () => () => "still", 0, "still"],
  ])("%s", (_, reader, commits, text) => {
    vi.useFakeTimers();
    const start = now();
    const counted = commitsOver(<Shown read={reader(start)} origin={start} />, 5000);
    expect(counted.commits).toBe(commits);
    expect(counted.view.container.textContent).toBe(text);
  });

  test("without an origin nothing ticks", () => {
    vi.useFakeTimers();
    render(<Shown read={() => now()} origin={null} />);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("the clock bar", () => {
  beforeEach(() => serve({ "GET /desktop-inactivity/me/periods": { body: { data: [] } } }));
  const clockedIn = (idleSeconds: number) => {
    useClockStore.setState({ isClockedIn: true, clockInMs: now() - 3_630_600, todayHours: 0 });
    useIdleStore.setState({ idleSeconds, lastCheckedAt: now() });
  };

  test("while the user works: the seconds turn on the second without a render, the minutes render, the ring stays put", () => {
    vi.useFakeTimers();
    clockedIn(0);
    let commits = 0;
    const view = render(
      <Profiler id="bar" onRender={() => void (commits += 1)}>
        <CompactClockBar />
      </Profiler>,
    );
    const ring = () => view.container.querySelector(".ring-fill")!.getAttribute("stroke-dashoffset");
    const offset = ring();
    commits = 0;
    act(() => void vi.advanceTimersByTime(399));
    expect(view.container.textContent).toContain("01:00:30");
    act(() => void vi.advanceTimersByTime(1));
    expect(view.container.textContent).toContain("01:00:31");
    pass(9000);
    expect([commits, ring()]).toEqual([0, offset]);
    expect(view.container.textContent).toContain("01:00:40");
    pass(40_000);
    // The worked minute turns at 01:01:00, the minute left one second later.
    expect(commits).toBe(2);
    expect(view.container.textContent).toContain("01:01:20");
    expect(view.container.textContent).toContain("1h 01m this session");
  });

  test.each([
    ["idle past the point where idle time stops counting", () => clockedIn(300)],
    ["clocked out", () => useClockStore.setState({ isClockedIn: false, clockInMs: null })],
  ])("%s: no render while the time passes", (_, arrange) => {
    vi.useFakeTimers();
    arrange();
    expect(commitsOver(<CompactClockBar />, 10_000).commits).toBe(0);
  });
});

describe("while the page is hidden", () => {
  let hidden = false;
  beforeEach(() => {
    hidden = false;
    vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
  });
  afterEach(() => vi.restoreAllMocks());
  const show = (visible: boolean) =>
    act(() => {
      hidden = !visible;
      document.dispatchEvent(new Event("visibilitychange"));
    });

  test("the clock bar's seconds stop, and come back current at once and on their second", () => {
    vi.useFakeTimers();
    useClockStore.setState({ isClockedIn: true, clockInMs: now() - 3_630_600, todayHours: 0 });
    useIdleStore.setState({ idleSeconds: 0, lastCheckedAt: now() });
    const view = render(<CompactClockBar />);
    act(() => void vi.advanceTimersByTime(400));
    expect(view.container.textContent).toContain("01:00:31");
    show(false);
    expect(vi.getTimerCount()).toBe(0);
    act(() => void vi.advanceTimersByTime(10_250));
    expect(view.container.textContent).toContain("01:00:31");
    show(true);
    expect(view.container.textContent).toContain("01:00:41");
    act(() => void vi.advanceTimersByTime(749));
    expect(view.container.textContent).toContain("01:00:41");
    act(() => void vi.advanceTimersByTime(1));
    expect(view.container.textContent).toContain("01:00:42");
  });

  test("a timed value hidden at its start waits for the page to be shown", () => {
    vi.useFakeTimers();
    hidden = true;
    const start = now();
    const view = render(<Shown read={() => Math.floor((now() - start) / 1000)} origin={start} />);
    act(() => void vi.advanceTimersByTime(3000));
    expect(view.container.textContent).toBe("0");
    show(true);
    expect(view.container.textContent).toBe("3");
  });
});
