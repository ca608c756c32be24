import { act, fireEvent, render, screen } from "@testing-library/react";
import { useAuthStore } from "../stores/useAuthStore";
import { loadTokens } from "../api/tokens";
import { fakeBridge, jwtWithExp, settle } from "../test/fakeBridge";
import { AuthGate } from "./AuthGate";
import { ErrorBoundary } from "./ErrorBoundary";

test("a slow session restore offers Retry and Sign Out after 5 s; the title carries the version", async () => {
  vi.useFakeTimers();
  fakeBridge()
    .on("plugin:app|info", () => ({ version: "1.0.20" }))
    .on("plugin:window|set_title", () => null);
  const loadUser = vi.fn(async () => {});
  useAuthStore.setState({ isLoading: true, loadUser });
  render(<AuthGate />);
  await act(() => vi.advanceTimersByTimeAsync(4900));
  expect(screen.queryByText("Taking longer than expected...")).toBeNull();
  await act(() => vi.advanceTimersByTimeAsync(200));
  expect(screen.getByText("Taking longer than expected...")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Retry" }));
  expect(loadUser).toHaveBeenCalledTimes(1);
  expect(screen.queryByText("Taking longer than expected...")).toBeNull();
  expect(fakeBridge().native("plugin:window|set_title")[0].args).toEqual({ title: "Pelmo HR v1.0.20" });
});

describe("the slow-restore screen with a real restore", () => {
  const profile = { body: { data: { email: "ana@acme.test" } } };
  beforeEach(async () => {
    vi.useFakeTimers();
    fakeBridge()
      .on("plugin:app|info", () => ({ version: "1.0.20" }))
      .on("plugin:window|set_title", () => null)
      .on("plugin:window|set_size", () => null)
      .on("plugin:window|set_position", () => null);
    fakeBridge().secrets = new Map([
      ["access_token", jwtWithExp(Math.floor(Date.now() / 1000) + 3600)],
      ["refresh_token", "r1"],
    ]);
    await loadTokens();
    localStorage.setItem("remember_me", "1");
  });

  test("Retry supersedes the attempt still running: its deadline no longer ends the restored session", async () => {
    let calls = 0;
    fakeBridge().service = () => (++calls === 1 ? new Promise(() => {}) : profile);
    render(<AuthGate />);
    void useAuthStore.getState().loadUser();
    await act(() => vi.advanceTimersByTimeAsync(5100));
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(10000));
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, user: { email: "ana@acme.test" } });
  });

  test("Sign Out removes the tokens from the secret store and the session flag, then reloads", async () => {
    const reload = vi.fn();
    const location = window.location;
    Object.defineProperty(window, "location", { value: { ...location, reload }, configurable: true });
    onTestFinished(() => void Object.defineProperty(window, "location", { value: location, configurable: true }));
    sessionStorage.setItem("session_active", "1");
    fakeBridge().service = () => new Promise(() => {});
    render(<AuthGate />);
    void useAuthStore.getState().loadUser();
    await act(() => vi.advanceTimersByTimeAsync(5100));
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(reload).toHaveBeenCalledTimes(1);
    expect(fakeBridge().secrets!.size).toBe(0);
    expect(sessionStorage.getItem("session_active")).toBeNull();
    expect(localStorage.getItem("remember_me")).toBeNull();
  });
});

test("a render crash shows the crash screen with the error's message", async () => {
  const Boom = () => {
    throw new Error("kaboom");
  };
  render(
    <ErrorBoundary>
      <Boom />
    </ErrorBoundary>,
  );
  await act(() => settle());
  expect(screen.getByText("Something went wrong")).toBeTruthy();
  expect(screen.getByText("kaboom")).toBeTruthy();
  expect(screen.getByRole("button", { name: "Reload app" })).toBeTruthy();
  expect(console.error).toHaveBeenCalledWith("[ErrorBoundary] render crashed:", expect.any(Error), expect.any(String));
});
