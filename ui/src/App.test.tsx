import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { App } from "./App";
import { boot } from "./boot";
import { fakeBridge, jwtWithExp, serve } from "./test/fakeBridge";
import { useAuthStore } from "./stores/useAuthStore";

const token = () => jwtWithExp(Math.floor(Date.now() / 1000) + 3600);
let today: unknown = null;
const service = {
  "GET /auth/me": { body: { data: { email: "ana@acme.test", employee: { first_name: "Ana", last_name: "Lee" } } } },
  "GET /attendance/shift": { body: { data: { start_time: "09:00", end_time: "17:00" } } },
  "GET /attendance/me/logs": { body: { data: { logs: [] } } },
  "GET /attendance/me/today": () => ({ body: { data: today } }),
  "POST /attendance/me/clock-in": () => {
    today = { clock_in: "2026-01-05T14:00:00Z", session_clock_in: "2026-01-05T14:00:00Z" };
    return { body: { data: { clock_in: "2026-01-05T14:00:00Z" } } };
  },
};

beforeEach(() => {
  today = null;
  serve(service);
});

test("a remembered session is restored from the secret store and the user can clock in", async () => {
  fakeBridge().secrets = new Map([
    ["access_token", token()],
    ["refresh_token", "r1"],
  ]);
  localStorage.setItem("remember_me", "1");
  render(<App />);
  onTestFinished(await boot());
  await screen.findByText(/, Ana$/, undefined, { timeout: 5000 });
  fireEvent.click(await screen.findByRole("button", { name: "Clock in" }, { timeout: 5000 }));
  await screen.findByRole("button", { name: "Clock out" }, { timeout: 5000 });
  expect(fakeBridge().native("set_clock_status").at(-1)?.args).toEqual({ clocked: true });
  // The whole app starts here; a busy machine needs more than the default time.
}, 20000);

test("without a stored session the sign-in page shows", async () => {
  render(<App />);
  onTestFinished(await boot());
  await waitFor(() => expect(useAuthStore.getState().isLoading).toBe(false));
  expect(screen.getByText("Sign in to start tracking")).toBeTruthy();
});
