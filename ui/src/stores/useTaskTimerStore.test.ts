import { setTokens } from "../api/tokens";
import { fakeBridge, jwtWithExp, paths, serve, type Route } from "../test/fakeBridge";
import { useAuthStore } from "./useAuthStore";
import { useTaskTimerStore } from "./useTaskTimerStore";

const store = () => useTaskTimerStore.getState();
const lists = (over: Partial<Record<string, unknown[]>> = {}): Record<string, Route> => ({
  "GET /tasks": (req) => ({ body: { data: over[`plain-${req.query.get("tab")}`] ?? [] } }),
  "GET /tasks/project-tasks": (req) => ({ body: { data: over[`project-${req.query.get("tab")}`] ?? [] } }),
});

beforeEach(() => {
  setTokens(jwtWithExp(Math.floor(Date.now() / 1000) + 3600), "r1");
  useTaskTimerStore.getState().resetTasks();
});

describe("reading the lists", () => {
  test("a project task sharing an id with a plain task is dropped; project tasks are marked", async () => {
    serve(
      lists({
        "plain-my": [{ id: 7, title: "plain" }],
        "project-my": [
          { id: 7, title: "project twin" },
          { id: 8, title: "project only" },
        ],
      }),
    );
    await store().fetchTasks();
    expect(store().myTasks.map((t) => [t.id, t.title, t.is_project_task ?? false])).toEqual([
      [7, "plain", false],
      [8, "project only", true],
    ]);
    expect(store().tasksError).toBeNull();
  });

  test("failed lists are named, with the status when the service answered", async () => {
    serve({
      ...lists(),
      "GET /tasks": (req) => (req.query.get("tab") === "assigned" ? { status: 500, body: {} } : { body: { data: [{ id: 1 }] } }),
      "GET /tasks/project-tasks": () => {
        throw new Error("offline");
      },
    });
    await store().fetchTasks();
    expect(store().tasksError).toBe("Couldn't load assigned tasks (500) and my project tasks and assigned project tasks. Some tasks may be missing.");
    expect(store().myTasks).toHaveLength(1);
    expect(store().loadingTasks).toBe(false);
  });
});

describe("the running timer", () => {
  test.each([
    ["two days old", "2026-01-03T12:00:00Z", 24 * 3600],
    ["started ahead of the service clock", "2026-01-05T12:10:00Z", 0],
    ["an hour ago", "2026-01-05T11:00:00Z", 3600],
  ])("%s: elapsed by the service's date header, kept within 0-24 h", async (_name, startedAt, seconds) => {
    vi.useFakeTimers({ now: new Date("2026-01-05T15:00:00Z") });
    serve({
      "GET /tasks/me/active-timer": {
        headers: { "content-type": "application/json", date: "Mon, 05 Jan 2026 12:00:00 GMT" },
        body: { data: { task_id: 9, started_at: startedAt, is_project_task: true } },
      },
    });
    await store().fetchActiveTimer();
    expect(store().activeTaskId).toBe("project:9");
    expect((Date.now() - store().activeTimerStart!) / 1000).toBe(seconds);
    expect(fakeBridge().native("set_active_task").at(-1)?.args).toEqual({ taskId: "project:9" });
  });

  test("one read at a time", async () => {
    let release!: () => void;
    serve({
      "GET /tasks/me/active-timer": () =>
        new Promise((resolve) => {
          release = () => resolve({ body: { data: null } });
        }),
    });
    const a = store().fetchActiveTimer();
    const b = store().fetchActiveTimer();
    await vi.waitFor(() => expect(release).toBeDefined());
    release();
    await Promise.all([a, b]);
    expect(paths().filter((p) => p === "GET /tasks/me/active-timer")).toHaveLength(1);
  });

  test("without is_project_task the lists decide whether the key is a project key", async () => {
    serve({
      ...lists({ "project-my": [{ id: 4 }] }),
      "GET /tasks/me/active-timer": { body: { data: { task_id: 4, started_at: new Date().toISOString() } } },
    });
    await store().fetchTasks();
    await store().fetchActiveTimer();
    expect(store().activeTaskId).toBe("project:4");
  });
});

describe("timer and status changes", () => {
  test("completing the running task stops its timer first, then marks it done", async () => {
    useTaskTimerStore.setState({ activeTaskId: "3", activeTimerStart: Date.now() });
    serve({ ...lists(), "POST /tasks/3/time-entries/stop": { body: {} }, "PATCH /tasks/3": { body: {} } });
    await store().completeTask("3");
    const changes = fakeBridge().requests.filter((r) => r.method !== "GET");
    expect(changes.map((r) => `${r.method} ${r.path}`)).toEqual(["POST /tasks/3/time-entries/stop", "PATCH /tasks/3"]);
    expect(changes[1].json).toEqual({ status: "done" });
    expect(store().activeTaskId).toBeNull();
  });

  test("completing the running task whose status change fails: the timer shows stopped as the service holds it, and the caller sees the failure", async () => {
    useTaskTimerStore.setState({ activeTaskId: "3", activeTimerStart: Date.now() });
    serve({ ...lists(), "POST /tasks/3/time-entries/stop": { body: {} }, "PATCH /tasks/3": { status: 500, body: { message: "Status locked" } } });
    await expect(store().completeTask("3")).rejects.toThrow();
    expect(store()).toMatchObject({ activeTaskId: null, activeTimerStart: null });
    expect(fakeBridge().native("set_active_task").at(-1)?.args).toEqual({ taskId: null });
  });

  test("answers that arrive after sign-out change nothing", async () => {
    const held: (() => void)[] = [];
    fakeBridge().service = (req) =>
      new Promise((done) => held.push(() => done(req.path === "/tasks/me/active-timer" ? { body: { data: { task_id: 9, started_at: new Date().toISOString() } } } : { body: { data: [{ id: 1 }] } })));
    const reads = Promise.all([store().fetchActiveTimer(), store().fetchTasks(), store().fetchEmployees()]);
    await vi.waitFor(() => expect(held).toHaveLength(6));
    useAuthStore.getState().sessionExpired();
    held.forEach((answer) => answer());
    await reads;
    expect(store()).toMatchObject({ activeTaskId: null, myTasks: [], employees: [] });
  });

  test("starting a second task stops the first; a failed stop keeps the second from starting", async () => {
    useTaskTimerStore.setState({ activeTaskId: "project:1", activeTimerStart: Date.now() });
    let stopStatus = 500;
    serve({
      ...lists(),
      "POST /tasks/1/time-entries/stop": () => ({ status: stopStatus, body: {} }),
      "POST /tasks/2/time-entries/start": { body: {} },
    });
    await expect(store().startTimer("2")).rejects.toThrow();
    expect(paths()).not.toContain("POST /tasks/2/time-entries/start");
    expect(store().activeTaskId).toBe("project:1");

    stopStatus = 200;
    await store().startTimer("2");
    const order = paths().filter((p) => p.startsWith("POST"));
    expect(order.slice(-2)).toEqual(["POST /tasks/1/time-entries/stop", "POST /tasks/2/time-entries/start"]);
    expect(store().activeTaskId).toBe("2");
    expect(fakeBridge().native("set_active_task").at(-1)?.args).toEqual({ taskId: "2" });
  });
});
