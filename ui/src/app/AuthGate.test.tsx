import { act, fireEvent, render, screen } from "@testing-library/react";
import { useAuthStore } from "../stores/useAuthStore";
import { fakeBridge, settle } from "../test/fakeBridge";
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
