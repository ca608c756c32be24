import { act, fireEvent, render, screen } from "@testing-library/react";
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";
import { paths, serve, settle } from "../test/fakeBridge";
import { attendanceRoutes, signedIn } from "../tracking/testkit";
import { SignOutButton } from "./SignOutButton";

beforeEach(() => {
  signedIn();
  serve(attendanceRoutes());
  useAuthStore.setState({ isAuthenticated: true, isLoading: false, user: { email: "ana@acme.test" } });
});

test("signed out at once when not clocked in", async () => {
  render(<SignOutButton />);
  fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
  await act(() => settle());
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(useAuthStore.getState().isAuthenticated).toBe(false);
});

test("clocked in it asks first: Cancel (or Escape) keeps the session, confirming clocks out and signs out", async () => {
  useClockStore.setState({ isClockedIn: true });
  render(<SignOutButton />);
  fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
  expect(screen.getByRole("dialog", { name: "Clock out & sign out?" })).toBeTruthy();
  fireEvent.keyDown(window, { key: "Escape" });
  expect(screen.queryByRole("dialog")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
  fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  await act(() => settle());
  expect(useAuthStore.getState().isAuthenticated).toBe(true);
  expect(paths()).not.toContain("POST /attendance/me/clock-out");

  fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
  fireEvent.click(screen.getByRole("button", { name: "Clock Out & Sign Out" }));
  await act(() => settle(40));
  expect(paths()).toContain("POST /attendance/me/clock-out");
  expect(useAuthStore.getState().isAuthenticated).toBe(false);
});
