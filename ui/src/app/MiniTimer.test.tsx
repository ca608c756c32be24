import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { setTokens } from "../api/tokens";
import { jwtWithExp, paths, serve, settle, type Route } from "../test/fakeBridge";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { MiniTimer } from "./MiniTimer";

const lists: Record<string, Route> = {
  "GET /tasks": { body: { data: [] } },
  "GET /tasks/project-tasks": { body: { data: [] } },
};

beforeEach(() => {
  setTokens(jwtWithExp(Math.floor(Date.now() / 1000) + 3600), "r1");
  useTaskTimerStore.getState().resetTasks();
  useTaskTimerStore.setState({ activeTaskId: "3", activeTimerStart: Date.now() - 5000 });
});

describe("the mini timer's actions", () => {
  test.each([
    ["Stop", "POST /tasks/3/time-entries/stop", { status: 500, body: {} }, "Could not stop the timer."],
    ["Complete", "POST /tasks/3/time-entries/stop", { status: 500, body: {} }, "Could not mark this task complete."],
    ["Complete", "POST /tasks/3/time-entries/stop", { status: 409, body: { message: "Timer locked" } }, "Timer locked"],
    [
      "Stop",
      "POST /tasks/3/time-entries/stop",
      () => {
        throw new Error("offline");
      },
      "No connection to the server. Check your network and try again.",
    ],
  ] as const)("%s failing at %s shows why in the strip, until the next action", async (label, route, answer, text) => {
    serve({ ...lists, [route]: answer as Route });
    render(<MiniTimer />);
    fireEvent.click(screen.getByLabelText(label));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    useTaskTimerStore.setState({ activeTaskId: "3", activeTimerStart: Date.now() });
    serve({ ...lists, "POST /tasks/3/time-entries/stop": { body: {} }, "PATCH /tasks/3": { body: {} } });
    fireEvent.click(screen.getByLabelText(label));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  test("a permission refusal shows nothing and reads the lists again", async () => {
    serve({ ...lists, "POST /tasks/3/time-entries/stop": { status: 403, body: { errorCode: "PERMISSION_DENIED" } } });
    render(<MiniTimer />);
    fireEvent.click(screen.getByLabelText("Stop"));
    await waitFor(() => expect(paths()).toContain("GET /tasks"));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
