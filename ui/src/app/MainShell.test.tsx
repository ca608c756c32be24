import { act, fireEvent, render, screen } from "@testing-library/react";
import { setTokens } from "../api/tokens";
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { useWindowModeStore } from "../stores/useWindowModeStore";
import { fakeBridge, jwtWithExp, serve, type Route } from "../test/fakeBridge";
import { NATIVE_EVENTS } from "../native/events";
import { AuthGate } from "./AuthGate";
import { resetCloseFlow } from "./closeFlow";
import { logout } from "./sessionClose";
import { resetWindowModeGuard } from "./windowMode";

const openSession = { clock_in: "2026-01-05T14:00:00Z", session_clock_in: "2026-01-05T14:00:00Z" };
let today: unknown = openSession;
const routes: Record<string, Route> = {
  "GET /attendance/shift": { body: { data: { start_time: "09:00", end_time: "17:00" } } },
  "GET /attendance/me/logs": { body: { data: { logs: [] } } },
  "GET /attendance/me/today": () => ({ body: { data: today } }),
  "GET /tasks": { body: { data: [{ id: 1, title: "Write report", status: "todo" }] } },
  "GET /tasks/project-tasks": { body: { data: [] } },
  "GET /tasks/me/active-timer": { body: { data: null } },
  "GET /employees": { body: { data: { employees: [] } } },
  "POST /tasks/1/time-entries/start": { body: {} },
};

const sizes = () =>
  fakeBridge()
    .native("plugin:window|set_size")
    .map((c) => `${c.args?.width}x${c.args?.height}`);

// The gate loads the shell and the shell its tabs on demand; loaded once here, they render within
// the fake timers' steps.
beforeAll(() => Promise.all([import("./MainShell"), import("../screens/Tasks/TasksTab")]));

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-01-05T15:00:00Z"), toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval", "Date"] });
  setTokens(jwtWithExp(Math.floor(Date.now() / 1000) + 3600), "r1");
  today = openSession;
  serve(routes);
  for (const name of ["plugin:window|set_size", "plugin:window|set_position", "plugin:window|set_always_on_top", "plugin:window|intercept_close", "plugin:window|destroy"]) {
    fakeBridge().on(name, () => null);
  }
  fakeBridge().on("plugin:window|monitors", () => [{ x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 }]);
  useAuthStore.setState({ isLoading: false, isAuthenticated: true, user: { email: "ana@acme.test", employee: { first_name: "Ana" } } });
  useTaskTimerStore.getState().resetTasks();
  useWindowModeStore.setState({ mini: false, userExpanded: false, locks: [], pulse: 0 });
  resetWindowModeGuard();
  resetCloseFlow();
});

async function renderShell() {
  render(<AuthGate />);
  await act(() => vi.advanceTimersByTimeAsync(10));
  screen.getByRole("tablist");
}

test("clocking out shows the home screen only after 1200 ms", async () => {
  await renderShell();
  act(() => useClockStore.setState({ isClockedIn: false }));
  await act(() => vi.advanceTimersByTimeAsync(1100));
  expect(screen.queryByRole("tablist")).not.toBeNull();
  await act(() => vi.advanceTimersByTimeAsync(150));
  expect(screen.queryByRole("tablist")).toBeNull();
  expect(screen.getByText("Clock in to start your day")).toBeTruthy();
});

test("a task timer shrinks the window to the mini timer; a hold brings the full window back at once", async () => {
  await renderShell();
  fireEvent.click(screen.getByRole("button", { name: "Start" }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(sizes().at(-1)).toBe("340x64");
  expect(fakeBridge().native("plugin:window|set_position").at(-1)?.args).toEqual({ x: 1568, y: 944 });
  expect(fakeBridge().native("plugin:window|set_always_on_top").at(-1)?.args).toEqual({ value: true });
  expect(screen.getByText("Write report")).toBeTruthy();
  expect(screen.getByRole("button", { name: "Expand" })).toBeTruthy();

  act(() => useWindowModeStore.getState().holdFullWindow("idle-warning"));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(sizes().at(-1)).toBe("420x700");
  expect(screen.queryByRole("button", { name: "Expand" })).toBeNull();

  // while held, nothing shrinks it again; released, the shell goes back to the mini timer
  act(() => useWindowModeStore.getState().releaseFullWindow("idle-warning"));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(sizes().at(-1)).toBe("340x64");

  // the user's own expand is kept while the timer runs
  fireEvent.click(screen.getByRole("button", { name: "Expand" }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(sizes().at(-1)).toBe("420x700");
  expect(useWindowModeStore.getState().mini).toBe(false);
});

test("a session that ends while the mini timer shows brings the full window back for the sign-in page", async () => {
  await renderShell();
  fireEvent.click(screen.getByRole("button", { name: "Start" }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(sizes().at(-1)).toBe("340x64");
  act(() => useAuthStore.getState().sessionExpired());
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(sizes().at(-1)).toBe("420x700");
  expect(screen.getByText("Sign in to start tracking")).toBeTruthy();
});

test("closing while clocked in against an unreachable service still closes within about 7 s", async () => {
  await renderShell();
  useTaskTimerStore.setState({ activeTaskId: "1", activeTimerStart: Date.now() });
  expect(fakeBridge().native("plugin:window|intercept_close").at(-1)?.args).toEqual({ enabled: true });
  fakeBridge().service = () => new Promise(() => {});
  act(() => fakeBridge().emit(NATIVE_EVENTS.closeRequested, null));
  await act(() => vi.advanceTimersByTimeAsync(0));
  fireEvent.click(screen.getByRole("button", { name: "Clock Out & Close" }));
  expect(screen.getByRole("button", { name: "Clocking out…" })).toBeTruthy();
  await act(() => vi.advanceTimersByTimeAsync(6900));
  expect(fakeBridge().native("plugin:window|destroy")).toHaveLength(0);
  await act(() => vi.advanceTimersByTimeAsync(300));
  expect(fakeBridge().native("plugin:window|destroy")).toHaveLength(1);
});

test("cancelling the close dialog keeps the window, and signed out the close is not intercepted", async () => {
  await renderShell();
  act(() => fakeBridge().emit(NATIVE_EVENTS.closeRequested, null));
  fireEvent.keyDown(window, { key: "Escape" });
  expect(screen.queryByText("Clock out & close?")).toBeNull();
  act(() => useClockStore.setState({ isClockedIn: false }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(fakeBridge().native("plugin:window|intercept_close").at(-1)?.args).toEqual({ enabled: false });
});

// The dialog that answers an intercepted close goes with the session; so must the interception.
test.each([
  ["signing out while clocked in", () => void logout()],
  ["an expired session", () => useAuthStore.getState().sessionExpired()],
  ["an address block", () => useAuthStore.getState().sessionExpired("blocked")],
])("%s switches close interception off, and only a clocked-in session turns it on again", async (_case, end) => {
  await renderShell();
  fakeBridge().service = () => ({ status: 500, body: {} });
  const intercepts = () =>
    fakeBridge()
      .native("plugin:window|intercept_close")
      .map((c) => c.args?.enabled);
  expect(intercepts().at(-1)).toBe(true);
  act(end);
  await act(() => vi.advanceTimersByTimeAsync(8000));
  expect(screen.getByText("Sign in to start tracking")).toBeTruthy();
  expect(intercepts().at(-1)).toBe(false);

  useAuthStore.setState({ isAuthenticated: true, user: { email: "ana@acme.test" } });
  await act(() => vi.advanceTimersByTimeAsync(10));
  expect(intercepts().at(-1)).toBe(false);
  act(() => useClockStore.setState({ isClockedIn: true }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(intercepts().at(-1)).toBe(true);
});
