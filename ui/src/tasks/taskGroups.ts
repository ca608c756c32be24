import { dueGroup, matchesWords, taskState, type Task, type TaskState } from "./taskLogic";

export type TaskFilter = TaskState;

export const FILTER_LABELS: Record<TaskFilter, string> = { active: "Active", review: "Pending", done: "Done" };
export const EMPTY_TEXT: Record<TaskFilter, string> = {
  active: "No active tasks",
  review: "Nothing waiting for approval",
  done: "No completed tasks",
};

export const PAGE_SIZE = 10;

export interface TaskGroup {
  name: string;
  tasks: Task[];
}

export function visibleTasks(tasks: Task[], filter: TaskFilter, query: string): Task[] {
  return tasks.filter((t) => taskState(t) === filter && matchesWords(query, [t.title, t.project_name]));
}

// Groups in display order, empty ones left out; tasks keep the service's order.
export function groupTasks(tasks: Task[], filter: TaskFilter, nowMs: number): TaskGroup[] {
  if (filter === "done") return tasks.length ? [{ name: "Completed", tasks }] : [];
  if (filter === "review") return tasks.length ? [{ name: "Pending approval", tasks }] : [];
  const order = ["Overdue", "Due today", "Upcoming", "No due date"] as const;
  return order.map((name) => ({ name, tasks: tasks.filter((t) => dueGroup(t, nowMs) === name) })).filter((g) => g.tasks.length > 0);
}
