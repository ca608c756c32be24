import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { setTokens } from "../api/tokens";
import { jwtWithExp, fakeBridge, serve, settle } from "../test/fakeBridge";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { TaskDetail } from "./TaskDetail";
import { CreateTaskForm } from "./CreateTaskForm";
import { activityLine } from "./detailLogic";
import { attachmentUrl } from "./links";

beforeEach(() => setTokens(jwtWithExp(Math.floor(Date.now() / 1000) + 3600), "r1"));

async function open(task: unknown, key = "1") {
  serve({ [`GET /tasks/${key.replace("project:", "")}`]: { body: { data: task } } });
  const onClose = vi.fn();
  const view = render(<TaskDetail taskKey={key} onClose={onClose} />);
  await act(() => settle());
  return { ...view, onClose };
}

test("a description keeps its formatting but loses scripts and event attributes", async () => {
  const { container } = await open({
    id: 1,
    title: "Hostile",
    status: "todo",
    description: '<p><b>Bold</b> text</p><script>window.__pwned = 1</script><img src="x" onerror="window.__pwned = 2"><a href="javascript:alert(1)" onclick="x()">link</a>',
  });
  const description = container.querySelector(".description")!;
  expect(description.querySelector("b")?.textContent).toBe("Bold");
  expect(description.innerHTML).not.toMatch(/script|onerror|onclick|javascript:/i);
  expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
});

test("links in a description and in the files open in the browser, never in the window", async () => {
  fakeBridge().on("plugin:opener|open_url", () => null);
  const { container } = await open({
    id: 1,
    title: "Links",
    status: "todo",
    description:
      '<p><a href="https://docs.example.com/a?b=1">docs</a> <a href="mailto:ana@example.com">mail</a> ' + '<a href="file:///etc/passwd">file</a> <a href="/relative">relative</a> <a href="data:text/html,x">data</a></p>',
    links: [{ id: 1, url: "http://wiki.example.com/page", title: "Wiki" }],
    attachments: [{ id: 2, file_name: "plan.pdf", file_path: "/uploads/plan.pdf", mime_type: "application/pdf" }],
  });
  const description = container.querySelector(".description")!;
  // Only web and mail links keep an address at all.
  expect([...description.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual(["https://docs.example.com/a?b=1", "mailto:ana@example.com", null, null, null]);
  const clicks: [string, boolean][] = [];
  fireEvent.click(screen.getByRole("tab", { name: /Files/ }));
  for (const name of ["Wiki", "plan.pdf"]) {
    clicks.push([name, fireEvent.click(screen.getByText(name))]);
  }
  fireEvent.click(screen.getByRole("tab", { name: /Details/ }));
  for (const name of ["docs", "mail", "file"]) {
    clicks.push([name, fireEvent.click(screen.getByText(name))]);
  }
  await act(() => settle());
  // fireEvent answers false when the page's own navigation was prevented.
  expect(clicks).toEqual([
    ["Wiki", false],
    ["plan.pdf", false],
    ["docs", false],
    ["mail", false],
    ["file", true],
  ]);
  expect(
    fakeBridge()
      .native("plugin:opener|open_url")
      .map((c) => c.args),
  ).toEqual([{ url: "http://wiki.example.com/page" }, { url: "http://service.test/uploads/plan.pdf" }, { url: "https://docs.example.com/a?b=1" }, { url: "mailto:ana@example.com" }]);
});

test.each([
  ["/uploads/plan.pdf", "http://service.test/uploads/plan.pdf"],
  ["https://files.example.com/plan.pdf", "https://files.example.com/plan.pdf"],
  ["@evil.example/plan.pdf", "http://service.test/@evil.example/plan.pdf"],
  ["javascript:alert(1)", undefined],
  ["file:///etc/passwd", undefined],
])("an attachment at %s opens at %s", (path, url) => {
  expect(attachmentUrl(path)).toBe(url);
});

test("a task with missing, unknown and unreadable fields shows dashes and fallbacks", async () => {
  await open({
    id: 1,
    status: "blocked_by_vendor",
    due_date: "soon",
    created_at: 42,
    description: "x".repeat(200000),
    comments: [{ id: 1, content: "hi" }],
    time_entries: [{ id: 2 }],
    activity: [{ id: 3, field: "due_date", old_value: "2026-01-05", new_value: null, first_name: "Ana" }],
  });
  expect(screen.getByText("blocked by vendor")).toBeTruthy();
  expect(screen.getAllByText("—").length).toBeGreaterThan(2);
  fireEvent.click(screen.getByRole("tab", { name: /Activity/ }));
  expect(screen.getByText('Ana cleared due date (was "Jan 5, 2026")')).toBeTruthy();
  fireEvent.click(screen.getByRole("tab", { name: /Time/ }));
  expect(screen.getAllByText("Running").length).toBe(1);
});

test("completing the running task when the status change fails: the timer shows stopped and the failure shows", async () => {
  useTaskTimerStore.setState({ activeTaskId: "3", activeTimerStart: Date.now() });
  serve({
    "GET /tasks/3": { body: { data: { id: 3, title: "Report", status: "in_progress" } } },
    "POST /tasks/3/time-entries/stop": { body: {} },
    "PATCH /tasks/3": { status: 500, body: { message: "Status change refused" } },
  });
  render(<TaskDetail taskKey="3" onClose={() => {}} />);
  await act(() => settle());
  fireEvent.click(screen.getByRole("button", { name: "Complete" }));
  await act(() => settle(40));
  expect(screen.getByText("Status change refused")).toBeTruthy();
  expect(screen.queryByRole("button", { name: "Complete" })).toBeNull();
  expect(useTaskTimerStore.getState().activeTaskId).toBeNull();
});

test("Escape closes the sheet; a failed read is logged with the id", async () => {
  serve({ "GET /tasks/9": { status: 500, body: { message: "boom" } } });
  const onClose = vi.fn();
  render(<TaskDetail taskKey="9" onClose={onClose} />);
  await act(() => settle());
  expect(console.error).toHaveBeenCalledWith("[TaskDetail] failed to fetch task:", "9", 500, { message: "boom" });
  fireEvent.keyDown(window, { key: "Escape" });
  expect(onClose).toHaveBeenCalled();
});

test.each([
  [{ action: "created", first_name: "Bo" }, "Bo created this task"],
  [{ field: "priority", new_value: "high", first_name: "Bo" }, 'Bo set priority to "high"'],
  [{ field: "column_name", old_value: "To do", new_value: "Doing", first_name: "Bo" }, 'Bo changed column name from "To do" to "Doing"'],
])("activity %#", (entry, line) => {
  expect(activityLine(entry)).toBe(line);
});

test("the create form posts a plain task for the user and refuses a start after the due date in a project", async () => {
  serve({
    "GET /projects": { body: { data: [{ id: "p1", name: "Apollo", key: "APL" }] } },
    "GET /projects/p1/columns": {
      body: {
        data: [
          { id: "c0", name: "Done", is_done_column: true },
          { id: "c1", name: "Doing" },
        ],
      },
    },
    "GET /projects/p1/assignables": { body: { data: [] } },
    "POST /tasks": { body: {} },
  });
  const onClose = vi.fn();
  render(<CreateTaskForm initialTitle="From idle" onClose={onClose} />);
  await act(() => settle());
  fireEvent.change(screen.getByPlaceholderText("Select project"), { target: { value: "apl" } });
  fireEvent.click(screen.getByRole("button", { name: /Apollo/ }));
  await act(() => settle());
  expect((screen.getByLabelText("Column") as HTMLSelectElement).value).toBe("c1");
  expect(screen.getByText("This project has no members yet. Add them on the project board first.")).toBeTruthy();
  fireEvent.change(screen.getByLabelText("Start date"), { target: { value: "2026-02-02" } });
  fireEvent.change(screen.getByLabelText("Due date · optional"), { target: { value: "2026-02-01" } });
  fireEvent.click(screen.getByRole("button", { name: "Create task" }));
  expect(screen.getByRole("alert").textContent).toBe("The start date cannot be after the due date.");

  fireEvent.click(screen.getByRole("button", { name: "Clear project" }));
  await act(() => settle());
  fireEvent.click(screen.getByRole("button", { name: "Create task" }));
  await act(() => settle());
  const post = fakeBridge().requests.find((r) => r.method === "POST")!;
  expect([post.path, post.json]).toEqual(["/tasks", { title: "From idle", priority: "medium", dueDate: "2026-02-01" }]);
  expect(onClose).toHaveBeenCalled();
});

describe("the sheet and the keyboard", () => {
  const TASK = {
    id: 4,
    title: "Budget",
    status: "todo",
    viewer_employee_id: "e1",
    created_by: "e1",
    assignee_id: "e1",
    comments: [{ id: 11, employee_id: "e1", first_name: "Ana", content: "First draft" }],
  };

  test("focus stays in the sheet when it loads; Escape cancels an edit before it closes the sheet", async () => {
    const { onClose } = await open(TASK, "4");
    const sheet = screen.getByRole("dialog", { name: "Task details" });
    expect(sheet.contains(document.activeElement)).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    const title = screen.getByDisplayValue("Budget");
    expect(document.activeElement).toBe(title);
    fireEvent.change(title, { target: { value: "Budget 2027" } });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByDisplayValue("Budget 2027")).toBeNull();
    expect(screen.getByText("Budget")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalled();
  });

  test("Tab from the last control comes back to the first, never to the page behind", async () => {
    await open(TASK, "4");
    const sheet = screen.getByRole("dialog", { name: "Task details" });
    const controls = [...sheet.querySelectorAll<HTMLElement>("button:not(:disabled), input, select")];
    controls[controls.length - 1].focus();
    fireEvent.keyDown(window, { key: "Tab" });
    expect(document.activeElement).toBe(controls[0]);
    fireEvent.keyDown(window, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(controls[controls.length - 1]);
  });

  test("deleting a comment asks first; Cancel keeps it", async () => {
    serve({ "GET /tasks/4": { body: { data: TASK } }, "DELETE /tasks/4/comments/11": { body: {} } });
    render(<TaskDetail taskKey="4" onClose={() => {}} />);
    await act(() => settle());
    fireEvent.click(screen.getByRole("tab", { name: /Comments/ }));
    const deletes = () => fakeBridge().requests.filter((r) => r.method === "DELETE");
    const deleteComment = () => within(screen.getByText("First draft").closest("li")!).getByRole("button", { name: "Delete" });
    fireEvent.click(deleteComment());
    expect(screen.getByRole("dialog", { name: "Delete this comment?" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Delete this comment?" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Task details" })).toBeTruthy();
    expect(deletes()).toHaveLength(0);
    fireEvent.click(deleteComment());
    fireEvent.click(within(screen.getByRole("dialog", { name: "Delete this comment?" })).getByRole("button", { name: "Delete" }));
    await act(() => settle());
    expect(deletes().map((r) => r.path)).toEqual(["/tasks/4/comments/11"]);
  });

  test.each([
    ["someone else's task", { assignee_id: "e2" }, "Only the assignee can track time on this task.", 1],
    [
      "a task waiting on others",
      { has_pending_dependencies: true, dependencies: [{ id: 1, depends_on_title: "Spec", depends_on_is_done: false }] },
      "You cannot start this task because some dependent tasks are still pending.",
      1,
    ],
  ])("Start Timer on %s is disabled with the reason, said once", async (_n, extra, reason, times) => {
    await open({ ...TASK, ...extra }, "4");
    const start = screen.getByRole("button", { name: "Start Timer" }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    expect(start.title).toBe(reason);
    expect(screen.getAllByText(reason)).toHaveLength(times);
  });
});

test("the create form starts on its title, so typing never presses Cancel; without one Create says why", async () => {
  serve({ "GET /projects": { body: { data: [] } } });
  render(<CreateTaskForm initialTitle="" onClose={() => {}} />);
  await act(() => settle());
  expect(document.activeElement).toBe(screen.getByPlaceholderText("Task title"));
  const create = screen.getByRole("button", { name: "Create task" }) as HTMLButtonElement;
  expect([create.disabled, create.title]).toEqual([true, "A task needs a title."]);
});
