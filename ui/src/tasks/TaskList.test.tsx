import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { setTokens } from "../api/tokens";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { fakeBridge, jwtWithExp, paths, serve, settle } from "../test/fakeBridge";
import { TaskList } from "./TaskList";
import { describeTaskError } from "./taskLogic";
import { ApiError } from "../api/transport";

beforeEach(() => {
  setTokens(jwtWithExp(Math.floor(Date.now() / 1000) + 3600), "r1");
  useTaskTimerStore.getState().resetTasks();
});

test("tasks are grouped by their due date against today's local date", async () => {
  // 21:30 in New York on Jan 5 is already Jan 6 in UTC: still Jan 5 for the user.
  vi.useFakeTimers({ now: new Date("2026-01-06T02:30:00Z"), toFake: ["Date"] });
  useTaskTimerStore.setState({
    myTasks: [
      { id: 1, title: "Yesterday", status: "todo", due_date: "2026-01-04" },
      { id: 2, title: "Today", status: "todo", due_date: "2026-01-05" },
      { id: 6, title: "Tonight", status: "todo", due_date: "2026-01-06T00:00:00Z" },
      { id: 3, title: "Later", status: "todo", due_date: "2026-01-06" },
      { id: 4, title: "Whenever", status: "todo", due_date: "not a date" },
      { id: 5, title: "Finished", status: "done" },
    ],
  });
  render(<TaskList />);
  const group = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) }).closest("section")!;
  expect(within(group("Overdue")).getByText("Yesterday")).toBeTruthy();
  expect(within(group("Due today")).getByText("Today")).toBeTruthy();
  expect(within(group("Due today")).getByText("Tonight")).toBeTruthy();
  expect(within(group("Upcoming")).getByText("Later")).toBeTruthy();
  expect(within(group("No due date")).getByText("Whenever")).toBeTruthy();
  expect(screen.queryByText("Finished")).toBeNull();
  expect(screen.getByText("Overdue · Jan 4")).toBeTruthy();
});

test("a permission refusal on Reopen shows no message and reads the lists again", async () => {
  useTaskTimerStore.setState({ myTasks: [{ id: 5, title: "Finished", status: "done", my_tracked_minutes: 30 }] });
  serve({
    "PATCH /tasks/5": { status: 403, body: { code: "PERMISSION_DENIED", message: "Nope" } },
    "GET /tasks": { body: { data: [] } },
    "GET /tasks/project-tasks": { body: { data: [] } },
  });
  render(<TaskList />);
  fireEvent.click(screen.getByRole("button", { name: "Done" }));
  fireEvent.click(screen.getByRole("button", { name: "Reopen" }));
  await act(() => settle());
  expect(screen.queryByRole("alert")).toBeNull();
  expect(paths()).toContain("GET /tasks");
});

test("a failed start shows the service's message; Escape cancels Mark complete", async () => {
  useTaskTimerStore.setState({ myTasks: [{ id: 6, title: "Draft", status: "todo" }] });
  serve({ "POST /tasks/6/time-entries/start": { status: 409, body: { message: "Clock in first" } } });
  render(<TaskList />);
  fireEvent.click(screen.getByRole("button", { name: "Start" }));
  await act(() => settle());
  expect(screen.getByRole("alert").textContent).toContain("Clock in first");
  fireEvent.click(screen.getByRole("button", { name: "Mark complete" }));
  const dialog = screen.getByRole("dialog", { name: "Mark this task complete?" });
  expect(document.activeElement?.textContent).toBe("Mark complete");
  expect(within(dialog).getByText("If completions are approved in your organisation, it goes to your approver first.")).toBeTruthy();
  fireEvent.keyDown(window, { key: "Escape" });
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(fakeBridge().requests.filter((r) => r.method === "PATCH")).toHaveLength(0);
});

test.each([
  ["a permission code", 403, { errorCode: "PERMISSION_DENIED" }, null],
  ["a permission code in error_code", 403, { error_code: "PERMISSION_DENIED", message: "Denied" }, null],
  ["a permission message", 403, { message: "You do not have permission to edit" }, null],
  ["the body's message", 400, { message: " Too late " }, "Too late"],
  ["the body's error", 400, { error: "Bad" }, "Bad"],
  ["a missing task", 404, {}, "That task no longer exists. Refreshing the list."],
  ["another failure", 500, {}, "fallback"],
])("describeTaskError: %s", (_n, status, body, expected) => {
  const config = { method: "GET", path: "/x", url: "u", headers: {}, timeoutMs: 1 };
  const err = new ApiError("failed", config, { data: body, status, statusText: "", headers: {}, config });
  expect(describeTaskError(err, "fallback")).toBe(expected);
  expect(describeTaskError(new ApiError("offline", config), "fallback")).toBe("No connection to the server. Check your network and try again.");
});

test("Start is disabled with the reason on a task the user cannot start", async () => {
  useTaskTimerStore.setState({
    myTasks: [
      { id: 7, title: "Theirs", status: "todo", viewer_employee_id: "e1", assignee_id: "e2" },
      { id: 8, title: "Blocked", status: "todo", has_pending_dependencies: true },
      { id: 9, title: "Mine", status: "todo", viewer_employee_id: "e1", assignee_id: "e1" },
    ],
  });
  render(<TaskList />);
  const start = (title: string) => within(screen.getByRole("article", { name: title })).getByRole("button", { name: "Start" }) as HTMLButtonElement;
  expect([start("Theirs").disabled, start("Theirs").title]).toEqual([true, "Only the assignee can track time on this task."]);
  expect([start("Blocked").disabled, start("Blocked").title]).toEqual([true, "You cannot start this task because some dependent tasks are still pending."]);
  expect(start("Mine").disabled).toBe(false);
});

test("a failed load shows its error without claiming the list is empty; a refresh shows progress", async () => {
  const waiting: (() => void)[] = [];
  serve({
    "GET /tasks": () => new Promise((resolve) => waiting.push(() => resolve({ status: 500, body: {} }))),
    "GET /tasks/project-tasks": { body: { data: [] } },
  });
  render(<TaskList />);
  fireEvent.click(screen.getByRole("button", { name: "Refresh tasks" }));
  await act(() => settle());
  expect(screen.getByRole("button", { name: "Refresh tasks" }).getAttribute("aria-busy")).toBe("true");
  await act(async () => {
    waiting.forEach((answer) => answer());
    await settle();
  });
  expect(screen.getByText(/^Couldn't load my tasks/)).toBeTruthy();
  expect(screen.queryByText("No active tasks")).toBeNull();
});
